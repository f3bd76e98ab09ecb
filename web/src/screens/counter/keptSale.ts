// The sale being rung up, kept for this tab: it outlasts a visit to another
// screen and a reload, and goes once it is recorded or cancelled. It is
// only given back to the user who rang it up. Its id follows it into a
// duplicated tab, so the tabs can tell it is one and the same sale.
import type { Customer } from '../../api/customers';
import { saleKey } from '../../app/view';
import type { CartLine } from './cart';

export interface KeptSale {
  id: string;
  lines: CartLine[];
  customer: Customer | null;
}

// A new sale's id. Random values, as the page may be served over plain
// HTTP on the shop's network, where the browser offers no random UUIDs.
// The id is also the sale's idempotency key at the server.
export function newSaleId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// What the server takes as an idempotency key.
const saleIdShape = /^[A-Za-z0-9._:-]{1,64}$/;

export function keptSale(userId: string): KeptSale {
  const none = { id: newSaleId(), lines: [], customer: null };
  try {
    const kept = JSON.parse(sessionStorage.getItem(saleKey) ?? 'null');
    if (kept?.userId !== userId || !Array.isArray(kept.lines)) return none;
    const id = typeof kept.id === 'string' && saleIdShape.test(kept.id) ? kept.id : none.id;
    return { id, lines: kept.lines, customer: kept.customer ?? null };
  } catch {
    return none; // written by another version of the page: nothing to give back
  }
}

export function keepSale(userId: string, sale: KeptSale) {
  if (sale.lines.length === 0 && !sale.customer) sessionStorage.removeItem(saleKey);
  else sessionStorage.setItem(saleKey, JSON.stringify({ userId, ...sale }));
}
