// A duplicated tab starts with a copy of the sale kept for the tab it came
// from. The tabs of the browser tell each other when a sale is recorded or
// cancelled, so no tab keeps offering goods already charged; and a tab that
// comes back (a reload, a tab the browser had put to sleep) asks whether
// the sale it holds was ended meanwhile.
import type { CartLine } from './cart';

export interface SaleEnd {
  userId: string;
  saleId: string;
  how: 'sold' | 'cancelled';
  lines: CartLine[]; // what the sale held when it ended
  folio?: number;
}

type Message = { type: 'ended'; end: SaleEnd } | { type: 'ask'; userId: string; saleId: string };

const channelName = 'quorvane.sale';
// The sales this page ended, for a tab that asks about one later.
const endedHere = new Map<string, SaleEnd>();
const keptEnds = 50;
let answering: BroadcastChannel | null = null;

function open(): BroadcastChannel | null {
  return typeof BroadcastChannel === 'undefined' ? null : new BroadcastChannel(channelName);
}

// Tells the other tabs that a sale ended here, and answers for it later.
export function announceEnd(end: SaleEnd) {
  endedHere.set(end.saleId, end);
  if (endedHere.size > keptEnds) endedHere.delete(endedHere.keys().next().value!);
  if (!answering) {
    answering = open();
    answering?.addEventListener('message', (e: MessageEvent<Message>) => {
      const m = e.data;
      if (m?.type !== 'ask') return;
      const end = endedHere.get(m.saleId);
      if (end && end.userId === m.userId) answering?.postMessage({ type: 'ended', end } satisfies Message);
    });
  }
  answering?.postMessage({ type: 'ended', end } satisfies Message);
}

// Listens for the sales the user's tabs end (this one's too); `ask` asks them about one.
export function listenForEnds(userId: string, onEnd: (end: SaleEnd) => void) {
  const channel = open();
  channel?.addEventListener('message', (e: MessageEvent<Message>) => {
    const m = e.data;
    if (m?.type === 'ended' && m.end.userId === userId) onEnd(m.end);
  });
  return {
    ask: (saleId: string) => channel?.postMessage({ type: 'ask', userId, saleId } satisfies Message),
    close: () => channel?.close(),
  };
}
