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
window.addEventListener('storage', onStorage);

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
  current?.channel?.postMessage(notice);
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
    let reply: Response | null;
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

// One run of the bus in this tab, from its start to its stop (a sign-out).
interface Run {
  stop: AbortController; // aborts the stream, a wait for the lock and any retry wait
  channel: BroadcastChannel | null;
}

let current: Run | null = null;

function takeLock(run: Run) {
  const locks = navigator.locks;
  const stopped = run.stop.signal;
  const held = new Promise<void>((resolve) => stopped.addEventListener('abort', () => resolve(), { once: true }));
  // A stream that gave up (signed out) ends this run; a new sign-in starts another.
  const ended = () => {
    if (current === run) stopBus();
  };
  if (!locks) {
    // No locks: this tab reads its own stream.
    void lead(stopped, false).then(ended);
    return;
  }
  let waited = false;
  const hold = async (lock: Lock | null) => {
    if (!lock || stopped.aborted) return false;
    // Held until the stream gives up (signed out) or the bus stops.
    await Promise.race([lead(stopped, waited).then(ended), held]);
    return true;
  };
  // First without waiting, to know whether another tab already reads.
  void (locks.request(lockName, { ifAvailable: true }, hold) as unknown as Promise<boolean>).then((got) => {
    if (got || stopped.aborted) return;
    waited = true;
    void locks.request(lockName, { signal: stopped }, hold).catch(() => {});
  });
}

function onStorage(event: StorageEvent) {
  if (event.key !== tokenKey && event.key !== null) return;
  if (!storedToken()) stopBus();
  else if (listeners.size > 0) startBus(); // signed in again in another tab
}

export function startBus() {
  if (current) return;
  const channel = typeof BroadcastChannel !== 'undefined' ? new BroadcastChannel(channelName) : null;
  if (channel) channel.onmessage = (e: MessageEvent<Notice>) => deliver(e.data);
  current = { stop: new AbortController(), channel };
  takeLock(current);
}

// Signing out ends the stream and gives the lock up.
export function stopBus() {
  if (!current) return;
  current.stop.abort();
  current.channel?.close();
  current = null;
}

export function onBus(listener: Listener): () => void {
  listeners.add(listener);
  if (storedToken()) startBus();
  return () => listeners.delete(listener);
}
