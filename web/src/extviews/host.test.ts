import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Screen } from './checks';
import { ViewHost, type HostSetup } from './host';

const screen: Screen = {
  kind: 'admin',
  page: true,
  closable: false,
  command: false,
  sale: { read: false, modify: false },
  events: ['acme.hecho'],
  actions: [],
};

// A frame whose window records what the page posts to it.
function frame() {
  const posted: { data: unknown; ports: MessagePort[] }[] = [];
  const win = {
    postMessage: (data: unknown, _origin: string, ports: MessagePort[] = []) => posted.push({ data, ports }),
  };
  return { el: { contentWindow: win } as unknown as HTMLIFrameElement, win, posted };
}

function setup(onShow = () => {}): HostSetup {
  return {
    screen,
    context: () => ({
      v: 1,
      kind: 'admin',
      extension: { id: 'acme', name: 'Acme', version: '1.0.0' },
      user: { id: 'u', name: 'Ana', role: 'Dueña' },
      theme: 'light',
    }),
    handlers: { invoke: async (fn) => ({ ran: fn }), toast: () => {}, confirm: async () => true },
    onShow,
  };
}

function hello(source: unknown, doc: string) {
  const event = new MessageEvent('message', { data: { type: 'telk:hello', v: 1, doc } });
  Object.defineProperty(event, 'source', { value: source });
  window.dispatchEvent(event);
}

// Sends a request over the view's port and resolves with the answer.
function ask(port: MessagePort, message: Record<string, unknown>) {
  return new Promise<unknown>((resolve) => {
    port.onmessage = (e) => resolve(e.data);
    port.postMessage(message);
  });
}

const hosts: ViewHost[] = [];
afterEach(() => {
  hosts.splice(0).forEach((h) => h.detach());
  vi.useRealTimers();
});

describe('the frame host', () => {
  it('knows a frame by its window, gives each new document a new channel and forgets the old one’s subscriptions', async () => {
    const a = frame();
    const b = frame();
    hosts.push(new ViewHost(a.el, setup()));
    hello(b.win, 'x1'); // a window no host shows
    hello(a.win, 'd1');
    hello(a.win, 'd1'); // the same document saying hello again
    expect(b.posted).toHaveLength(0);
    expect(a.posted).toHaveLength(1);
    const init = a.posted[0];
    expect(init.data).toMatchObject({ type: 'telk:init', v: 1, context: { kind: 'admin', user: { name: 'Ana' } } });
    expect(JSON.stringify(init.data)).not.toMatch(/token/i);
    const first = init.ports[0];
    expect(await ask(first, { id: 1, type: 'events.subscribe', name: 'acme.hecho' })).toEqual({
      id: 1,
      result: { ok: true, output: null },
    });
    expect(hosts[0].subscribed('acme.hecho')).toBe(true);
    expect(await ask(first, { id: 2, type: 'invoke', fn: 'resumen', data: null })).toEqual({
      id: 2,
      result: { ok: true, output: { ran: 'resumen' } },
    });

    hello(a.win, 'd2'); // the frame reloaded
    expect(a.posted).toHaveLength(2);
    expect(hosts[0].subscribed('acme.hecho')).toBe(false);
    const second = a.posted[1].ports[0];
    expect(await ask(second, { id: 1, type: 'sale.get' })).toMatchObject({
      id: 1,
      result: { ok: false, code: 'invalid-message' },
    });
    first.close();
    second.close();
  });

  it('shows the view when it is ready, or 600 ms after its context at the latest', () => {
    vi.useFakeTimers();
    const a = frame();
    const onShow = vi.fn();
    hosts.push(new ViewHost(a.el, setup(onShow)));
    hello(a.win, 'd1');
    vi.advanceTimersByTime(599);
    expect(onShow).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(onShow).toHaveBeenCalledOnce();
    a.posted[0].ports[0].close();
  });
});
