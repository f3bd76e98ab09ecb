// The page's side of a framed view: the handshake, one message channel per
// document of the frame, the requests the view makes and the notices it gets.
// A frame is known by its window alone, never by anything a message says.
import { ApiError } from '../api/request';
import {
  checkRequest,
  fail,
  isObject,
  isText,
  ViewLimits,
  type Failure,
  type Message,
  type Result,
  type Screen,
} from './checks';

export interface ViewContext {
  v: 1;
  kind: 'admin' | 'checkout';
  extension: { id: string; name: string; version: string };
  user: { id: string; name: string; role: string };
  theme: 'light' | 'dark';
  flags?: Record<string, boolean>;
  timezone?: string;
  command?: { id: string };
  widget?: { instance: string; size: string; settings: Record<string, unknown> };
}

// What the screen that shows the view does for it. Each call answers the
// view's request; a thrown ApiError becomes its failure.
export interface Handlers {
  invoke(fn: string, data: unknown): Promise<unknown>;
  toast(message: string, kind: string): void;
  confirm(title: string, message: string): Promise<boolean>;
  header?(patch: Record<string, unknown>): void;
  patchAction?(patch: Record<string, unknown> & { id: string }): void;
  close?(result: unknown): void;
  open?(extension: string, view: string, params: Record<string, unknown> | undefined): Promise<Result>;
  openLink?(kind: string, params: Record<string, unknown> | undefined): Promise<Result>;
  saveFile?(m: Message): Promise<Result>;
  copy?(m: Message): Promise<Result>;
  print?(m: Message): Promise<Result>;
  saleGet?(): unknown;
  saleApply?(ops: unknown[]): Promise<Result>;
  setBadge?(text: string | null): void;
  setEnabled?(enabled: boolean): void;
}

export interface HostSetup {
  screen: Screen;
  context: () => ViewContext;
  handlers: Handlers;
  onShow: () => void; // the view said it is ready, or kept the page waiting long enough
}

export const readyWithinMs = 600;
export const closingWithinMs = 500;

const hosts = new Set<ViewHost>();

function onWindowMessage(event: MessageEvent) {
  for (const host of hosts) {
    if (host.frame.contentWindow && event.source === host.frame.contentWindow) {
      host.hello(event);
      return;
    }
  }
}

export class ViewHost {
  readonly frame: HTMLIFrameElement;
  private setup: HostSetup;
  private doc: string | null = null;
  private port: MessagePort | null = null;
  private limits = new ViewLimits();
  private readyTimer: ReturnType<typeof setTimeout> | undefined;
  private shown = false;
  private closed: (() => void) | null = null;
  private now: () => number;

  constructor(frame: HTMLIFrameElement, setup: HostSetup, now: () => number = Date.now) {
    this.frame = frame;
    this.setup = setup;
    this.now = now;
    if (hosts.size === 0) window.addEventListener('message', onWindowMessage);
    hosts.add(this);
  }

  // The screen may change what it serves (a header that gained actions).
  update(setup: HostSetup) {
    this.setup = setup;
  }

  // A "telk:hello" from this frame's window. A new document gets a new
  // channel; the old one goes with everything subscribed through it.
  hello(event: MessageEvent) {
    const data = event.data as { type?: unknown; v?: unknown; doc?: unknown } | null;
    if (!data || data.type !== 'telk:hello' || data.v !== 1 || typeof data.doc !== 'string') return;
    if (data.doc === this.doc) return;
    this.drop();
    this.doc = data.doc;
    const channel = new MessageChannel();
    this.port = channel.port1;
    channel.port1.onmessage = (e) => void this.request(e.data, channel.port1);
    const context = this.setup.context();
    this.frame.contentWindow?.postMessage({ type: 'telk:init', v: 1, context }, '*', [channel.port2]);
    clearTimeout(this.readyTimer);
    this.readyTimer = setTimeout(() => this.show(), readyWithinMs);
  }

  private show() {
    clearTimeout(this.readyTimer);
    if (this.shown) return;
    this.shown = true;
    this.setup.onShow();
  }

  private drop() {
    this.port?.close();
    this.port = null;
    this.limits = new ViewLimits();
    this.closed?.();
  }

  detach() {
    this.drop();
    clearTimeout(this.readyTimer);
    hosts.delete(this);
    if (hosts.size === 0) window.removeEventListener('message', onWindowMessage);
  }

  // A notice to the view: "theme.changed", "view.visibility", ...
  notify(name: string, data: unknown) {
    this.port?.postMessage({ type: 'event', name, data });
  }

  // A ui event, to a view subscribed to its name.
  busEvent(name: string, data: unknown) {
    if (this.limits.subscribed.has(name)) this.port?.postMessage({ type: 'bus', name, data });
  }

  subscribed(name: string): boolean {
    return this.limits.subscribed.has(name);
  }

  // Tells the view its window closes and waits a little for it to finish.
  closing(): Promise<void> {
    if (!this.port) return Promise.resolve();
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        this.closed = null;
        resolve();
      };
      const timer = setTimeout(done, closingWithinMs);
      this.closed = done;
      this.notify('modal.closing', {});
    });
  }

  private async request(raw: unknown, port: MessagePort) {
    if (typeof raw !== 'object' || raw === null) return;
    const m = raw as Message;
    if (m.type === 'modal.closed') {
      this.closed?.();
      return;
    }
    if (typeof m.id !== 'number' || typeof m.type !== 'string') return;
    const at = {
      now: this.now(),
      activation: navigator.userActivation?.isActive ?? false,
      hidden: document.visibilityState === 'hidden',
    };
    const refused = checkRequest(m, this.setup.screen, this.limits, at);
    let result: Result;
    if (refused) {
      result = refused;
    } else {
      try {
        result = await this.perform(m);
      } catch (err) {
        result = failureOf(err);
      }
    }
    // A channel dropped meanwhile (the frame reloaded) gets no answer.
    if (port === this.port) port.postMessage({ id: m.id, result });
  }

  private perform(m: Message): Promise<Result> | Result {
    // Only the table's own entries: a type such as "constructor" names none.
    const perform = Object.hasOwn(calls, m.type) ? calls[m.type] : undefined;
    if (!perform) return missing(m.type);
    return perform(m, {
      handlers: this.setup.handlers,
      limits: this.limits,
      show: () => this.show(),
    });
  }
}

// What a request may use of the host that serves it.
interface Serving {
  handlers: Handlers;
  limits: ViewLimits;
  show(): void;
}

type Perform = (m: Message, view: Serving) => Result | Promise<Result>;

// A request's fields as its handler takes them, then what the page does.
// checkRequest has already checked their shape, so a decoder only narrows.
function call<A>(decode: (m: Message) => A, run: (args: A, view: Serving) => Result | Promise<Result>): Perform {
  return (m, view) => run(decode(m), view);
}

const ok = (output: unknown = null): Result => ({ ok: true, output });
const missing = (type: string) => fail('invalid-message', `«${type}» no está disponible en esta vista.`);
const text = (v: unknown): string => (isText(v) ? v : '');
const params = (v: unknown): Record<string, unknown> | undefined => (isObject(v) ? v : undefined);
const none = () => undefined;
const whole = (m: Message) => m;

// Every request a view may make, by its type.
const calls: Record<string, Perform> = {
  'view.ready': call(none, (_, view) => (view.show(), ok())),
  invoke: call(
    (m) => ({ fn: text(m.fn), data: m.data ?? null }),
    async ({ fn, data }, { handlers }) => ok(await handlers.invoke(fn, data)),
  ),
  'events.subscribe': call(
    (m) => text(m.name),
    (name, { limits }) => (limits.subscribed.add(name), ok()),
  ),
  'events.unsubscribe': call(
    (m) => text(m.name),
    (name, { limits }) => (limits.subscribed.delete(name), ok()),
  ),
  'header.set': call(
    (m) => pick(m, ['title', 'description', 'actions']),
    (patch, { handlers: h }) => (h.header ? (h.header(patch), ok()) : missing('header.set')),
  ),
  'header.patchAction': call(
    (m) => (isObject(m.data) ? { ...m.data, id: text(m.data.id) } : { id: '' }),
    (patch, { handlers: h }) => (h.patchAction ? (h.patchAction(patch), ok()) : missing('header.patchAction')),
  ),
  'ui.toast': call(
    (m) => ({ message: text(m.message), kind: text(m.kind) }),
    ({ message, kind }, { handlers }) => (handlers.toast(message, kind), ok()),
  ),
  'ui.confirm': call(
    (m) => ({ title: text(m.title), message: text(m.message) }),
    async ({ title, message }, { handlers }) => ok(await handlers.confirm(title, message)),
  ),
  'ui.close': call(
    (m) => m.result,
    (result, { handlers: h }) => (h.close ? (h.close(result), ok()) : missing('ui.close')),
  ),
  'ui.open': call(
    (m) => ({ extension: text(m.extension), view: text(m.view), params: params(m.params) }),
    ({ extension, view, params }, { handlers: h }) => (h.open ? h.open(extension, view, params) : missing('ui.open')),
  ),
  'ui.openLink': call(
    (m) => ({ kind: text(m.kind), params: params(m.params) }),
    ({ kind, params }, { handlers: h }) => (h.openLink ? h.openLink(kind, params) : missing('ui.openLink')),
  ),
  // One file is saved at a time.
  'ui.saveFile': call(whole, async (m, { handlers: h, limits }) => {
    if (!h.saveFile) return missing(m.type);
    limits.saving = true;
    try {
      return await h.saveFile(m);
    } finally {
      limits.saving = false;
    }
  }),
  'ui.copy': call(whole, (m, { handlers: h }) => (h.copy ? h.copy(m) : missing(m.type))),
  'ui.print': call(whole, (m, { handlers: h }) => (h.print ? h.print(m) : missing(m.type))),
  'sale.get': call(none, (_, { handlers: h }) => (h.saleGet ? ok(h.saleGet()) : missing('sale.get'))),
  'sale.apply': call(
    (m) => (Array.isArray(m.ops) ? m.ops : []),
    (ops, { handlers: h }) => (h.saleApply ? h.saleApply(ops) : missing('sale.apply')),
  ),
  'button.setBadge': call(
    (m) => (isText(m.text) ? m.text : null),
    (badge, { handlers }) => (handlers.setBadge?.(badge), ok()),
  ),
  'button.setEnabled': call(
    (m) => m.enabled === true,
    (enabled, { handlers }) => (handlers.setEnabled?.(enabled), ok()),
  ),
};

function pick(m: Message, keys: string[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const k of keys) if (m[k] !== undefined) out[k] = m[k];
  return out;
}

export function failureOf(err: unknown): Failure {
  if (err instanceof ApiError) return fail(err.code, err.message);
  return fail('internal-error', 'No se pudo completar la petición.');
}
