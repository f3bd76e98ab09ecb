import { describe, expect, it } from 'vitest';
import { checkRequest, ViewLimits, type Message, type Screen } from './checks';

const adminPage: Screen = {
  kind: 'admin',
  page: true,
  closable: false,
  command: false,
  sale: { read: false, modify: false },
  events: ['acme.hecho', 'acme.otro'],
  actions: ['guardar'],
};
const adminDialog: Screen = { ...adminPage, page: false, closable: true };
const checkout: Screen = {
  ...adminPage,
  kind: 'checkout',
  page: false,
  closable: true,
  command: true,
  sale: { read: true, modify: false },
};
const checkoutNoSale: Screen = { ...checkout, sale: { read: false, modify: false } };

const clicked = { now: 10_000, activation: true, hidden: false };
const idle = { ...clicked, activation: false };
const hidden = { ...clicked, hidden: true };

const msg = (type: string, fields: Record<string, unknown> = {}): Message => ({ id: 1, type, ...fields });
const token = 'A'.repeat(43);
const row = (text: string) => ({ text });

describe('checkRequest', () => {
  it.each([
    // type, code (undefined: goes on), fields, screen, moment
    ['unknown.call', 'invalid-message', {}, adminPage, clicked],
    ['invoke', undefined, { fn: 'resumen', data: null }, adminPage, idle],
    ['invoke', 'invalid-message', { fn: '' }, adminPage, idle],
    ['events.subscribe', undefined, { name: 'acme.hecho' }, checkout, idle],
    ['events.subscribe', 'event-not-declared', { name: 'otra.cosa' }, adminPage, idle],
    ['header.set', undefined, { title: 'Hola' }, adminPage, idle],
    ['header.set', 'invalid-message', { title: 'Hola' }, adminDialog, idle],
    ['header.set', 'invalid-message', { title: 'Hola' }, checkout, idle],
    ['header.patchAction', undefined, { data: { id: 'guardar', label: 'Listo' } }, adminPage, idle],
    ['header.patchAction', 'action-not-found', { data: { id: 'borrar' } }, adminPage, idle],
    ['header.patchAction', 'invalid-action', { data: { id: 'guardar', disabled: 'sí' } }, adminPage, idle],
    ['header.patchAction', 'invalid-message', { data: { id: 'guardar' } }, checkout, idle],
    ['ui.toast', undefined, { message: 'Listo', kind: 'success' }, checkout, idle],
    ['ui.toast', 'invalid-message', { message: 'Listo', kind: 'warning' }, checkout, idle],
    ['ui.close', 'invalid-message', {}, adminPage, idle],
    ['ui.close', undefined, { result: 1 }, adminDialog, idle],
    ['ui.open', 'invalid-message', { extension: 'acme', view: 'ui/otra/' }, checkout, idle],
    ['ui.openLink', 'invalid-message', { kind: 'stock-move', params: [] }, adminPage, idle],
    ['sale.get', undefined, {}, checkout, idle],
    ['sale.get', 'permission-denied', {}, checkoutNoSale, idle],
    ['sale.get', 'invalid-message', {}, adminPage, idle],
    ['sale.apply', 'permission-denied', { ops: [] }, checkout, idle],
    ['sale.apply', undefined, { ops: [] }, { ...checkout, sale: { read: false, modify: true } }, idle],
    ['button.setBadge', 'invalid-message', { text: '123456789' }, checkout, idle],
    ['button.setBadge', undefined, { text: '12345678' }, checkout, idle],
    ['button.setEnabled', 'invalid-message', { enabled: true }, adminPage, idle],
    // Files, the clipboard and printing: the admin's screens only, after a click, while shown.
    ['ui.saveFile', undefined, { url: `/api/extension-exports/${token}` }, adminPage, clicked],
    ['ui.saveFile', 'invalid-message', { url: `/api/extension-exports/${token}` }, checkout, clicked],
    ['ui.saveFile', 'activation-required', { url: `/api/extension-exports/${token}` }, adminPage, idle],
    ['ui.saveFile', 'view-hidden', { url: `/api/extension-exports/${token}` }, adminPage, hidden],
    ['ui.saveFile', 'invalid-message', { url: `/api/profile` }, adminPage, clicked],
    ['ui.saveFile', 'invalid-message', { url: `/api/extension-exports/${token}x` }, adminPage, clicked],
    [
      'ui.saveFile',
      'invalid-message',
      { url: `https://otro.example/api/extension-exports/${token}` },
      adminPage,
      clicked,
    ],
    ['ui.saveFile', undefined, { name: 'a.csv', mime: 'text/csv', data: 'x;y' }, adminPage, clicked],
    [
      'ui.saveFile',
      'file-too-large',
      { name: 'a.bin', mime: 'application/octet-stream', data: new Uint8Array(25 * 1024 * 1024 + 1) },
      adminPage,
      clicked,
    ],
    ['ui.copy', undefined, { mime: 'text/plain', data: 'hola' }, adminPage, clicked],
    ['ui.copy', 'file-too-large', { mime: 'text/plain', data: 'ñ'.repeat(512 * 1024 + 1) }, adminPage, clicked],
    ['ui.copy', 'file-too-large', { mime: 'image/png', data: new Uint8Array(5 * 1024 * 1024 + 1) }, adminPage, clicked],
    ['ui.copy', 'invalid-message', { mime: 'text/html', data: '<b>' }, adminPage, clicked],
    [
      'ui.print',
      undefined,
      { title: 'T', rows: [row('uno'), { left: 'a', right: 'b' }, { separator: true }] },
      adminPage,
      clicked,
    ],
    ['ui.print', 'invalid-message', { rows: [] }, adminPage, clicked],
    ['ui.print', 'invalid-message', { rows: Array.from({ length: 1001 }, () => row('x')) }, adminPage, clicked],
    ['ui.print', 'invalid-message', { rows: [row('x'.repeat(301))] }, adminPage, clicked],
    ['ui.print', 'invalid-message', { rows: [row('dos\nlíneas')] }, adminPage, clicked],
    ['ui.print', 'activation-required', { rows: [row('x')] }, adminDialog, idle],
  ] as const)('%s answers %s', (type, code, fields, screen, moment) => {
    expect(checkRequest(msg(type, fields), screen, new ViewLimits(), moment)?.code).toBe(code);
  });

  it('lets 32 names be subscribed, a 33rd refused, and the same name again', () => {
    const screen = { ...adminPage, events: Array.from({ length: 40 }, (_, i) => `acme.e${i}`) };
    const state = new ViewLimits();
    for (let i = 0; i < 32; i++) state.subscribed.add(`acme.e${i}`);
    expect(checkRequest(msg('events.subscribe', { name: 'acme.e32' }), screen, state, idle)?.code).toBe(
      'subscription-limit',
    );
    expect(checkRequest(msg('events.subscribe', { name: 'acme.e3' }), screen, state, idle)).toBeUndefined();
  });

  it('limits header.patchAction to 10 a second', () => {
    const state = new ViewLimits();
    const patch = msg('header.patchAction', { data: { id: 'guardar', loading: true } });
    const codes = Array.from(
      { length: 11 },
      (_, i) => checkRequest(patch, adminPage, state, { ...idle, now: 1000 + i })?.code,
    );
    expect(codes.slice(0, 10).every((c) => c === undefined)).toBe(true);
    expect(codes[10]).toBe('rate-limited');
    expect(checkRequest(patch, adminPage, state, { ...idle, now: 2000 })).toBeUndefined();
  });

  it('allows one file call a second and one save at a time', () => {
    const state = new ViewLimits();
    const print = msg('ui.print', { rows: [row('x')] });
    expect(checkRequest(print, adminPage, state, { ...clicked, now: 5000 })).toBeUndefined();
    expect(checkRequest(print, adminPage, state, { ...clicked, now: 5999 })?.code).toBe('rate-limited');
    expect(checkRequest(print, adminPage, state, { ...clicked, now: 6000 })).toBeUndefined();
    state.saving = true;
    const save = msg('ui.saveFile', { name: 'a.txt', mime: 'text/plain', data: 'x' });
    expect(checkRequest(save, adminPage, state, { ...clicked, now: 9000 })?.code).toBe('save-in-progress');
  });
});
