// The extensions' ui events, one stream per browser. The tab that holds the
// lock reads "/api/extensions/events" and passes every event to the other
// tabs over a broadcast channel; when that tab goes, the next one waiting for
// the lock takes over. A stream per tab would spend the browser's six
// connections to the server, and the server's eight streams per user.
import { storedToken, tokenKey } from '../api/request';

export interface BusEvent {
  id: string;
  name: string;
  data: unknown;
}

type Notice = { type: 'event'; event: BusEvent } | { type: 'reconnected' };
type Listener = (notice: Notice) => void;

const lockName = 'quorvane.events';
const channelName = 'quorvane.events';
export const firstRetryMs = 1000;
export const lastRetryMs = 30_000;

// The wait before the next attempt after `failures` failed ones in a row.
export function retryDelay(failures: number): number {
  return Math.min(lastRetryMs, firstRetryMs * 2 ** Math.max(0, failures - 1));
}

// Server-sent events read from a byte stream: whole events out, the rest kept.
export class EventParser {
  private buffer = '';

  private pendingCR = false;

  push(text: string): BusEvent[] {
    // A "\r\n" may be cut between two chunks: a final "\r" waits for the next one.
    let chunk = (this.pendingCR ? '\r' : '') + text;
    this.pendingCR = chunk.endsWith('\r');
    if (this.pendingCR) chunk = chunk.slice(0, -1);
    this.buffer += chunk.replace(/\r\n?/g, '\n');
    const out: BusEvent[] = [];
    for (let end = this.buffer.indexOf('\n\n'); end >= 0; end = this.buffer.indexOf('\n\n')) {
      const block = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end + 2);
      let name = 'message';
      const data: string[] = [];
      for (const line of block.split('\n')) {
        if (line.startsWith(':')) continue;
        const colon = line.indexOf(':');
        const field = colon < 0 ? line : line.slice(0, colon);
        const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
        if (field === 'event') name = value;
        else if (field === 'data') data.push(value);
      }
      if (data.length === 0) continue;
      try {
        const payload = JSON.parse(data.join('\n')) as { id?: unknown; data?: unknown };
        out.push({ id: typeof payload.id === 'string' ? payload.id : '', name, data: payload.data ?? null });
      } catch {
        // A line that is not an event of ours.
      }
    }
    return out;
  }
}

const listeners = new Set<Listener>();
let started = false;
let stopped = false;
let channel: BroadcastChannel | null = null;
let leaderAbort: AbortController | null = null;
let releaseLock: (() => void) | null = null;

function deliver(notice: Notice) {
  for (const listener of listeners) {
    try {
      listener(notice);
    } catch (err) {
      console.error(err);
    }
  }
}

function share(notice: Notice) {
  deliver(notice);
  channel?.postMessage(notice);
}

const wait = (ms: number, signal: AbortSignal) =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ms);
    signal.addEventListener('abort', () => (clearTimeout(timer), resolve()), { once: true });
  });

// Reads the stream until the lock is given up. `tookOver`: another tab held
// the stream before, so events may have been missed meanwhile.
async function lead(signal: AbortSignal, tookOver: boolean) {
  let failures = 0;
  let announce = tookOver;
  while (!signal.aborted) {
    const token = storedToken();
    if (!token) return;
    let reply: Response | null = null;
    try {
      reply = await fetch('/api/extensions/events', {
        headers: { Accept: 'text/event-stream', Authorization: `Bearer ${token}` },
        cache: 'no-store',
        signal,
      });
    } catch {
      reply = null;
    }
    if (signal.aborted) return;
    if (reply?.status === 401) return; // the session is over; the page signs out on its next request
    if (reply?.ok && reply.body) {
      failures = 0;
      if (announce) share({ type: 'reconnected' });
      const parser = new EventParser();
      const reader = reply.body.pipeThrough(new TextDecoderStream()).getReader();
      try {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          for (const event of parser.push(value)) share({ type: 'event', event });
        }
      } catch {
        // Dropped; tried again below.
      }
      if (signal.aborted) return;
    }
    // A drop, a refusal (429 when too many streams are open) or no server:
    // wait, longer each time, and tell the views to catch up once back.
    announce = true;
    failures++;
    await wait(retryDelay(failures), signal);
  }
}

function takeLock() {
  const locks = navigator.locks;
  if (!locks) {
    // No locks: this tab reads its own stream.
    leaderAbort = new AbortController();
    void lead(leaderAbort.signal, false);
    return;
  }
  let waited = false;
  const held = new Promise<void>((resolve) => (releaseLock = resolve));
  const run = async (lock: Lock | null) => {
    if (!lock || stopped) return false;
    leaderAbort = new AbortController();
    const reading = lead(leaderAbort.signal, waited);
    await Promise.race([reading, held]);
    leaderAbort.abort();
    return true;
  };
  // First without waiting, to know whether another tab already reads.
  void (locks.request(lockName, { ifAvailable: true }, run) as unknown as Promise<boolean>).then((got) => {
    if (got || stopped) return;
    waited = true;
    void locks.request(lockName, run).catch(() => {});
  });
}

function onStorage(event: StorageEvent) {
  if ((event.key === tokenKey || event.key === null) && !storedToken()) stopBus();
}

export function startBus() {
  if (started) return;
  started = true;
  if (typeof BroadcastChannel !== 'undefined') {
    channel = new BroadcastChannel(channelName);
    channel.onmessage = (e: MessageEvent<Notice>) => deliver(e.data);
  }
  window.addEventListener('storage', onStorage);
  takeLock();
}

// Signing out ends the stream and leaves the lock to nobody in this tab.
export function stopBus() {
  if (!started || stopped) return;
  stopped = true;
  leaderAbort?.abort();
  releaseLock?.();
  channel?.close();
  window.removeEventListener('storage', onStorage);
}

export function onBus(listener: Listener): () => void {
  listeners.add(listener);
  startBus();
  return () => listeners.delete(listener);
}
