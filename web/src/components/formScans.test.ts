import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const told = vi.hoisted(() => [] as string[]);
vi.mock('@mantine/notifications', () => ({
  notifications: { show: ({ message }: { message: string }) => told.push(message) },
}));

import { guardFormScans } from './formScans';

// Key presses with their own times; a character the page lets through goes
// into the focused field, as the browser would put it.
function press(key: string, at: number): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  Object.defineProperty(event, 'timeStamp', { value: at });
  const target = document.activeElement ?? document.body;
  const typed = target.dispatchEvent(event);
  if (typed && key.length === 1 && target instanceof HTMLInputElement) target.value += key;
  return event;
}

let clock = 0;
// The keys and Enter, `gap` ms apart, a while after anything before; the Enter's event.
function keys(text: string, gap: number): KeyboardEvent {
  clock += 1000;
  for (const key of text) press(key, (clock += gap));
  return press('Enter', (clock += gap));
}

let stop: () => void;
// The Enters that reached the page's own handlers.
let enters: number;
const countEnter = (e: KeyboardEvent) => e.key === 'Enter' && enters++;

// The markup in the page, its first field or button focused.
function focused(html: string): HTMLInputElement | HTMLButtonElement {
  document.body.innerHTML = html;
  const el = document.querySelector<HTMLInputElement | HTMLButtonElement>('input, button')!;
  el.focus();
  return el;
}

beforeEach(() => {
  enters = 0;
  told.length = 0;
  document.body.addEventListener('keydown', countEnter);
  stop = guardFormScans();
});

afterEach(() => {
  stop();
  document.body.removeEventListener('keydown', countEnter);
  document.body.innerHTML = '';
});

const code = '75012345';
// What has the focus; what it holds after a scan; whether the scan's Enter
// goes on to the page; what the cashier is told.
const places: [string, string, string | null, boolean, string | null][] = [
  [
    'a money field of a form',
    '<form><label for="f">Importe</label><input id="f" inputmode="decimal" value="24"></form>',
    '24',
    false,
    `Se escaneó el código “${code}” en “Importe”, que no es un campo de código: se dejó como estaba.`,
  ],
  [
    'a stock field of a form, empty',
    '<form><label for="f">Existencia mínima</label><input id="f" inputmode="decimal"></form>',
    '',
    false,
    `Se escaneó el código “${code}” en “Existencia mínima”, que no es un campo de código: se dejó como estaba.`,
  ],
  [
    'a count outside any form',
    '<input aria-label="Cantidad de $500.00" inputmode="numeric" value="2">',
    '2',
    false,
    `Se escaneó el código “${code}” en “Cantidad de $500.00”, que no es un campo de código: se dejó como estaba.`,
  ],
  [
    'a text field of a form',
    '<form><label for="f">Motivo</label><input id="f" value="cambio"></form>',
    'cambio',
    false,
    `Se escaneó el código “${code}” en “Motivo”, que no es un campo de código: se dejó como estaba.`,
  ],
  ['a code field', '<form><input data-code-field value="CAFE"></form>', code, false, null],
  ['a search box outside any form', '<input aria-label="Buscar">', code, true, null],
  [
    "a form's button",
    '<form><button type="submit">Guardar</button></form>',
    null,
    false,
    `Se escaneó el código “${code}”; el formulario no se envió.`,
  ],
  [
    'a button outside any form',
    '<button>Ahora no</button>',
    null,
    false,
    `Se escaneó el código “${code}”; no se pulsó “Ahora no”.`,
  ],
];

describe.each([4, 50, 80])('a scanner at %i ms a key', (gap) => {
  it.each(places)('into %s', (_, html, after, passes, says) => {
    const target = focused(html);
    const enter = keys(code, gap);
    if (target instanceof HTMLInputElement) expect(target.value).toBe(after);
    expect(enter.defaultPrevented).toBe(!passes);
    expect(enters).toBe(passes ? 1 : 0);
    expect(told).toEqual(says ? [says] : []);
  });
});

describe.each([130, 200])('a person at %i ms a key', (gap) => {
  it.each(places)('into %s types as typed, and Enter does what it does', (_, html) => {
    const target = focused(html);
    const before = target instanceof HTMLInputElement ? target.value : '';
    const enter = keys('7501', gap);
    if (target instanceof HTMLInputElement) expect(target.value).toBe(`${before}7501`);
    expect(enter.defaultPrevented).toBe(false);
    expect(enters).toBe(1);
    expect(told).toEqual([]);
  });
});

describe('around a scan', () => {
  it('what a person typed before it stays in the field once the scan is taken back out', () => {
    const field = focused('<form><input inputmode="decimal"></form>') as HTMLInputElement;
    clock += 1000;
    for (const key of '10') press(key, (clock += 150));
    keys(code, 80);
    expect(field.value).toBe('10');
    expect(enters).toBe(0);
  });

  it("leaves nothing behind when the till took the scan's Enter: a person's Enter just after presses", () => {
    const till = (e: KeyboardEvent) => e.key === 'Enter' && e.stopImmediatePropagation();
    window.addEventListener('keydown', till, true);
    const button = focused('<button>Ver</button>');
    keys(code, 4);
    button.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', bubbles: true }));
    window.removeEventListener('keydown', till, true);
    expect(press('Enter', (clock += 50)).defaultPrevented).toBe(false);
    expect(told).toEqual([]);
  });

  it('once stopped, scans pass as typing', () => {
    stop();
    const field = focused('<form><input inputmode="decimal"></form>') as HTMLInputElement;
    keys(code, 4);
    expect(field.value).toBe(code);
    expect(enters).toBe(1);
  });
});
