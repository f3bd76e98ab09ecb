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

// The shop's own codes, as the server's exact look-up finds them.
const shopCodes = new Set(['7501', 'JAMON-1']);
const lookup = async (code: string) => (shopCodes.has(code) ? { code } : undefined);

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
  stop = guardFormScans(lookup);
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
    `Las teclas llegaron tan rápido como las de un lector de códigos (“${code}”), así que no se quedaron en “Importe”: si eran una cantidad, escríbela de nuevo.`,
  ],
  [
    'a stock field of a form, empty',
    '<form><label for="f">Existencia mínima</label><input id="f" inputmode="decimal"></form>',
    '',
    false,
    `Las teclas llegaron tan rápido como las de un lector de códigos (“${code}”), así que no se quedaron en “Existencia mínima”: si eran una cantidad, escríbela de nuevo.`,
  ],
  [
    'a count outside any form',
    '<input aria-label="Cantidad de $500.00" inputmode="numeric" value="2">',
    '2',
    false,
    `Las teclas llegaron tan rápido como las de un lector de códigos (“${code}”), así que no se quedaron en “Cantidad de $500.00”: si eran una cantidad, escríbela de nuevo.`,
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

// Keys with the pause before each, in ms; Enter last.
type Timed = [string, number][];
const paced = (text: string, gaps: number[]): Timed => [...text].map((key, i) => [key, gaps[i % gaps.length]]);
// The keys `gap` ms apart, the first `pause` ms after what came before.
const after = (pause: number, text: string, gap: number): Timed => [[text[0], pause], ...paced(text.slice(1), [gap])];
const ean = '7501055300075';
// A slow scanner, 70 to 90 ms a key, whose pause stretches to 120 ms once, after `at` keys.
const wobbling = (at: number): Timed =>
  paced(ean, [70, 90, 80]).map(([key, gap], i) => [key, i === at ? 120 : gap] as [string, number]);
// The note for keys taken out of the field: with keys a person may have typed, or only the code's.
const cleared = (field: string, code: string) =>
  `Las teclas llegaron tan rápido como las de un lector de códigos (“${code}”), así que se borró lo escrito en “${field}”: escribe la cantidad de nuevo.`;
const left = (field: string, code: string) =>
  `Las teclas llegaron tan rápido como las de un lector de códigos (“${code}”), así que no se quedaron en “${field}”: si eran una cantidad, escríbela de nuevo.`;

// Key timings against what a field for figures ends with, what its Enter
// sends, and what the cashier is told; every field starts empty.
const timings: [string, Timed, string, string | null, string | null][] = [
  [
    'an average typist, 120-300 ms',
    [...paced('2000.50', [200, 180, 240, 150, 300, 120, 260]), ['Enter', 220]],
    '2000.50',
    '2000.50',
    null,
  ],
  [
    'a fast keypad typist, 60-140 ms',
    [...paced('2000.50', [90, 70, 130, 60, 80, 70, 100]), ['Enter', 60]],
    '2000.50',
    '2000.50',
    null,
  ],
  [
    'a fast keypad typist, whole pesos',
    [...paced('15000', [90, 70, 60, 80, 90]), ['Enter', 70]],
    '15000',
    '15000',
    null,
  ],
  ['a person at 40-90 ms', [...paced('1500', [60, 40, 90, 60]), ['Enter', 50]], '1500', '1500', null],
  ['a pause inside the amount', [['2', 0], ...after(160, '000.50', 60), ['Enter', 60]], '2000.50', '2000.50', null],
  ['a pause inside whole pesos', [['2', 0], ...after(160, '0000', 60), ['Enter', 60]], '20000', '20000', null],
  ["a shop's code typed as fast", [...paced('7501', [60]), ['Enter', 60]], '', null, cleared('F', '7501')],
  ['a wobbling scanner, a long pause after 4 keys', [...wobbling(4), ['Enter', 80]], '', null, left('F', ean)],
  ['a wobbling scanner, a long pause after 6 keys', [...wobbling(6), ['Enter', 80]], '', null, left('F', ean)],
  [
    'a wobbling scanner, a long pause before its Enter',
    [...paced('75012345', [80]), ['Enter', 130]],
    '',
    null,
    left('F', '75012345'),
  ],
  ['a slow scanner, 80 ms', [...paced('75012345', [80]), ['Enter', 80]], '', null, left('F', '75012345')],
  ['a scanner, 4 ms', [...paced(ean, [4]), ['Enter', 4]], '', null, left('F', ean)],
  ['a scanner, 4 ms, a number the shop lacks', [...paced('123456', [4]), ['Enter', 4]], '', null, left('F', '123456')],
  ['a scanner, 4 ms, a label with a point', [...paced('12.50', [4]), ['Enter', 4]], '', null, left('F', '12.50')],
  ['a scanner reading letters', [...paced('JAMON-1', [50]), ['Enter', 50]], '', null, left('F', 'JAMON-1')],
  [
    "a person's figure and a scan in one run",
    [...paced('12', [150]), ...after(600, ean, 4), ['Enter', 4]],
    '',
    null,
    cleared('F', ean),
  ],
  [
    "a person's figure, and a scan over a second later",
    [...paced('12', [150]), ...after(1500, ean, 4), ['Enter', 4]],
    '12',
    null,
    left('F', ean),
  ],
];

// Two kinds of figure field: Enter presses its form's button, or sends the form of that field alone.
describe.each([
  [
    'Importe',
    '<form><label for="f">Importe</label><input id="f" inputmode="decimal"><button>Registrar</button></form>',
  ],
  ['Cantidad', '<form><input aria-label="Cantidad" inputmode="numeric"></form>'],
])('typed into “%s”', (name, html) => {
  it.each(timings)('%s', async (_, timed, ends, records, says) => {
    const field = focused(html) as HTMLInputElement;
    const sent: string[] = [];
    field.form!.addEventListener('submit', (e) => {
      e.preventDefault();
      sent.push(field.value);
    });
    clock += 5000;
    for (const [key, gap] of timed) {
      // Enter sends the form when the page lets it, as the browser does.
      if (!press(key, (clock += gap)).defaultPrevented && key === 'Enter') field.form!.requestSubmit();
    }
    await new Promise((r) => setTimeout(r));
    expect(field.value).toBe(ends);
    expect(sent).toEqual(records === null ? [] : [records]);
    expect(told).toEqual(says ? [says.replace('“F”', `“${name}”`)] : []);
  });
});
