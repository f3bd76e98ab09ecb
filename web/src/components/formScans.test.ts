import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Question } from './scanNotes';

// What the cashier is told, and the questions asked, with their answers.
const told = vi.hoisted(() => [] as string[]);
const asked = vi.hoisted(() => [] as Question[]);
vi.mock('./scanNotes', async (original) => ({
  ...(await original<typeof import('./scanNotes')>()),
  warn: (message: string) => told.push(message),
  ask: (_: unknown, q: Question) => asked.push(q),
}));

import { guardFormScans, listenForKeys } from './formScans';

// Key presses with their own times; a character the page lets through goes
// into the focused field, as the browser would put it, and an Enter the page
// lets through sends the field's form.
function press(key: string, at: number): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  Object.defineProperty(event, 'timeStamp', { value: at });
  const target = document.activeElement ?? document.body;
  const typed = target.dispatchEvent(event);
  if (typed && key.length === 1 && target instanceof HTMLInputElement) target.value += key;
  if (typed && key === 'Enter' && target instanceof HTMLInputElement) target.form?.requestSubmit();
  return event;
}

let clock = 0;
// Keys with the pause before each, in ms, a while after anything before.
type Timed = [string, number][];
function keysAt(timed: Timed) {
  clock += 5000;
  let last: KeyboardEvent | undefined;
  for (const [key, gap] of timed) last = press(key, (clock += gap));
  return last!;
}
const paced = (text: string, gaps: number[]): Timed => [...text].map((key, i) => [key, gaps[i % gaps.length]]);
const enter = (gap: number): Timed => [['Enter', gap]];
// The code and Enter, `gap` ms apart.
function keys(text: string, gap: number): KeyboardEvent {
  return keysAt([...paced(text, [gap]), ...enter(gap)]);
}
const settled = () => new Promise((r) => setTimeout(r));

// The shop's own codes, as the server's exact look-up finds them.
const shop: Record<string, string> = {
  '1000': 'Jabón de tocador',
  '200': 'Chicle',
  '1500': 'Agua natural',
  '7501': 'Pan dulce',
  'JAMON-1': 'Jamón',
};
const lookup = async (code: string) => (shop[code] ? { product: { name: shop[code] } } : undefined);

let stop: () => void;
// The Enters that reached the page's own handlers, and the forms sent with what their fields held.
let enters: number;
let sent: string[];
const countEnter = (e: KeyboardEvent) => e.key === 'Enter' && enters++;
const record = (e: SubmitEvent) => {
  e.preventDefault();
  sent.push((e.target as HTMLFormElement).querySelector('input')!.value);
};

// The markup in the page, its first field or button focused.
function focused(html: string): HTMLInputElement | HTMLButtonElement {
  document.body.innerHTML = html;
  const el = document.querySelector<HTMLInputElement | HTMLButtonElement>('input, button')!;
  el.focus();
  return el;
}

beforeEach(() => {
  enters = 0;
  sent = [];
  told.length = 0;
  asked.length = 0;
  document.body.addEventListener('keydown', countEnter);
  document.addEventListener('submit', record);
  stop = guardFormScans(lookup);
});

afterEach(() => {
  stop();
  document.body.removeEventListener('keydown', countEnter);
  document.removeEventListener('submit', record);
  document.body.innerHTML = '';
});

const code = '75012345';
const scanned = (field: string) => `Se escaneó el código “${code}” en “${field}”: se quitó de ahí y no se agregó nada.`;
// What has the focus; what it holds after a scan; whether the scan's Enter
// goes on to the page; what the cashier is told.
const places: [string, string, string | null, boolean, string | null][] = [
  [
    'a money field of a form',
    '<form><label for="f">Importe</label><input id="f" inputmode="decimal" value="24"></form>',
    '24',
    false,
    scanned('Importe'),
  ],
  [
    'a stock field of a form, empty',
    '<form><label for="f">Existencia mínima</label><input id="f" inputmode="decimal"></form>',
    '',
    false,
    scanned('Existencia mínima'),
  ],
  [
    'a count outside any form',
    '<input aria-label="Cantidad de $500.00" inputmode="numeric" value="2">',
    '2',
    false,
    scanned('Cantidad de $500.00'),
  ],
  [
    'a text field of a form',
    '<form><label for="f">Motivo</label><input id="f" value="cambio"></form>',
    'cambio',
    false,
    scanned('Motivo'),
  ],
  ['a code field', '<form><input data-code-field value="CAFE"></form>', code, false, null],
  ['a search box outside any form', '<input aria-label="Buscar">', code, true, null],
  [
    "a form's button",
    '<form><button type="submit">Guardar</button></form>',
    null,
    false,
    `Se escaneó el código “${code}”: el formulario no se envió.`,
  ],
  [
    'a button outside any form',
    '<button>Ahora no</button>',
    null,
    false,
    `Se escaneó el código “${code}”: no se pulsó “Ahora no”.`,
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
    expect(sent).toEqual([]);
  });
});

describe.each([130, 200])('a person at %i ms a key', (gap) => {
  it.each(places)('into %s types as typed, and Enter does what it does', (_, html) => {
    const target = focused(html);
    const before = target instanceof HTMLInputElement ? target.value : '';
    const enter = keys('1000', gap);
    if (target instanceof HTMLInputElement) expect(target.value).toBe(`${before}1000`);
    expect(enter.defaultPrevented).toBe(false);
    expect(enters).toBe(1);
    expect([told, asked]).toEqual([[], []]);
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

const ean = '7501055300075';
// A slow scanner, 70 to 90 ms a key, whose pause stretches to 120-200 ms after the keys in `at`.
const wobbling = (text: string, at: Record<number, number>): Timed =>
  paced(text, [70, 90, 80]).map(([key, gap], i) => [key, at[i] ?? gap] as [string, number]);
const taken = (code: string, cleared = false) =>
  `Se escaneó el código “${code}” en “F”: se quitó de ahí y no se agregó nada.${cleared ? ' Lo escrito antes en ese campo también se quitó: escríbelo de nuevo.' : ''}`;
const askedLike = (typed: string, figure: string, product?: string) =>
  `«${typed}» llegó tan rápido como ${product ? `el código de ${product}` : 'un código escaneado'}: ¿es ${figure}?`;

// Key timings into a field for figures, empty at first, against what it
// ends with, what its Enter sends, and what the cashier is told or asked.
const timings: [string, Timed, string, string | null, string | null, string | null][] = [
  [
    'an average typist, 120-300 ms',
    [...paced('2000.50', [200, 180, 240, 150, 300, 120, 260]), ...enter(220)],
    '2000.50',
    '2000.50',
    null,
    null,
  ],
  [
    'a fast keypad typist, 60-140 ms',
    [...paced('2000.50', [90, 70, 130, 60, 80, 70, 100]), ...enter(60)],
    '2000.50',
    '2000.50',
    null,
    null,
  ],
  ['a fast typist, whole pesos', [...paced('15000', [90, 70, 60, 80, 90]), ...enter(70)], '15000', '15000', null, null],
  [
    'a person at 40-90 ms, no product’s code',
    [...paced('1200', [60, 40, 90, 60]), ...enter(50)],
    '1200',
    '1200',
    null,
    null,
  ],
  [
    'a pause inside the amount',
    [['2', 0], ...paced('000.50', [160, 60]), ...enter(60)],
    '2000.50',
    '2000.50',
    null,
    null,
  ],
  [
    "a fast typist's round amount that is a product's code",
    [...paced('1000', [60, 90, 70, 80]), ...enter(100)],
    '1000',
    null,
    null,
    askedLike('1000', 'un importe de $1,000.00', 'Jabón de tocador'),
  ],
  [
    'the same amount with an Enter that waited',
    [...paced('1000', [60, 90, 70, 80]), ...enter(400)],
    '1000',
    '1000',
    null,
    null,
  ],
  [
    'a 3-character label at 50 ms',
    [...paced('200', [50]), ...enter(50)],
    '200',
    null,
    null,
    askedLike('200', 'un importe de $200.00', 'Chicle'),
  ],
  ['a 3-character label at 4 ms', [...paced('200', [4]), ...enter(4)], '', null, taken('200'), null],
  [
    "a person's figure, then a 3-character label at 4 ms",
    [...paced('35', [150]), ['2', 600], ...paced('00', [4]), ...enter(4)],
    '',
    null,
    taken('200', true),
    null,
  ],
  [
    'an unknown code of 7 digits at 50 ms',
    [...paced('2000009', [50]), ...enter(50)],
    '2000009',
    null,
    null,
    askedLike('2000009', 'un importe de $2,000,009.00'),
  ],
  ['an unknown code of 7 digits at 20 ms', [...paced('2000009', [20]), ...enter(20)], '', null, taken('2000009'), null],
  [
    'a scanner pausing twice',
    [...wobbling('96385074', { 3: 130, 6: 142 }), ...enter(80)],
    '',
    null,
    taken('96385074'),
    null,
  ],
  [
    'a wobbling scanner, a pause after 4 keys',
    [...wobbling(ean, { 4: 120 }), ...enter(80)],
    '',
    null,
    taken(ean),
    null,
  ],
  [
    'a wobbling scanner, a pause before its Enter',
    [...paced('75012345', [80]), ...enter(130)],
    '',
    null,
    taken('75012345'),
    null,
  ],
  ['a scanner, 4 ms, a number the shop lacks', [...paced('123456', [4]), ...enter(4)], '', null, taken('123456'), null],
  ['a scanner, 4 ms, a label with a point', [...paced('12.50', [4]), ...enter(4)], '', null, taken('12.50'), null],
  [
    'a scanner at 50 ms reading letters the shop has',
    [...paced('JAMON-1', [50]), ...enter(50)],
    'JAMON-1',
    null,
    null,
    askedLike('JAMON-1', 'una cantidad de JAMON-1', 'Jamón'),
  ],
  [
    "a person's figure and a scan in one run",
    [...paced('12', [150]), [ean[0], 600], ...paced(ean.slice(1), [4]), ...enter(4)],
    '',
    null,
    taken(ean, true),
    null,
  ],
  [
    "a person's figure, and a scan over a second later",
    [...paced('12', [150]), [ean[0], 1500], ...paced(ean.slice(1), [4]), ...enter(4)],
    '12',
    null,
    taken(ean),
    null,
  ],
];

// Two kinds of figure field: Enter presses its form's button, or sends the form of that field alone.
describe.each([
  [
    'Importe',
    '<form><label for="f">Importe</label><input id="f" inputmode="decimal" data-figure="money"><button>Registrar</button></form>',
  ],
  ['Cantidad', '<form><input aria-label="Cantidad" inputmode="numeric"></form>'],
])('typed into “%s”', (name, html) => {
  it.each(timings)('%s', async (_, timed, ends, records, says, asks) => {
    const field = focused(html) as HTMLInputElement;
    keysAt(timed);
    await settled();
    expect(field.value).toBe(ends);
    expect(sent).toEqual(records === null ? [] : [records]);
    expect(told).toEqual(says ? [says.replace('“F”', `“${name}”`)] : []);
    const question =
      name === 'Cantidad'
        ? asks?.replace(/un importe de \$([\d,]+)\.00/, (_, n) => `una cantidad de ${n.replace(/,/g, '')}`)
        : asks;
    expect(asked.map((q) => q.text)).toEqual(question ? [question] : []);
  });
});

describe('a question about keys that may be a code', () => {
  const money =
    '<form><label for="f">Importe</label><input id="f" inputmode="decimal" data-figure="money"><button>Registrar</button></form>';

  it("is answered by the cashier's next Enter, which records the figure as typed", async () => {
    focused(money);
    keysAt([...paced('1000', [70]), ...enter(80)]);
    await settled();
    expect([asked.length, sent]).toEqual([1, []]);
    press('Enter', (clock += 900));
    expect(sent).toEqual(['1000']);
  });

  it('outside the sale only asks whether to keep the figure; no takes the run out whole', async () => {
    const field = focused(money) as HTMLInputElement;
    keysAt([['3', 200], ['1', 400], ...paced('000', [70]), ...enter(80)]);
    await settled();
    expect(asked.map((q) => [q.keep, q.other])).toEqual([['Sí, importe de $31,000.00', 'No, quitarlo']]);
    asked[0].onOther();
    expect([field.value, sent]).toEqual(['', []]);
  });

  it("in the sale offers the product, which takes the figure's run out and goes to the sale by its code", async () => {
    stop();
    const chosen: string[] = [];
    stop = listenForKeys({
      lookup,
      counter: true,
      sale: {
        scanned: () => {},
        chosen: (found, taken) => chosen.push(`${found.product.name} ${taken.code} ${taken.field.id}`),
      },
    });
    const field = focused(money.replace('Importe', 'Recibido')) as HTMLInputElement;
    keysAt([...paced('1000', [70]), ...enter(80)]);
    await settled();
    expect(asked.map((q) => [q.text, q.keep, q.other])).toEqual([
      [
        '«1000»: ¿importe de $1,000.00 o el producto Jabón de tocador (código 1000)?',
        'Importe de $1,000.00',
        'Agregar Jabón de tocador',
      ],
    ]);
    asked[0].onOther();
    expect([field.value, sent]).toEqual(['', []]);
    expect(chosen).toEqual(['Jabón de tocador 1000 f']);
  });

  it('is dropped once the cashier types on before the answer about the code comes', async () => {
    const field = focused(money) as HTMLInputElement;
    keysAt([...paced('1000', [70]), ...enter(80)]);
    press('0', (clock += 300));
    await settled();
    expect([field.value, asked, sent]).toEqual(['10000', [], []]);
  });
});

// Text as people type it fast into a form's text field, against what the
// field ends with, what its Enter sends, and what the cashier is asked.
describe('typed fast into a text field', () => {
  const form = (label: string, attrs = '') =>
    `<form><label for="f">${label}</label><input id="f"${attrs}><button>Guardar</button></form>`;
  it.each([
    [
      'a product’s name with a figure in it',
      form('Nombre'),
      [...paced('Agua 1500', [70]), ...enter(70)],
      'Agua 1500',
      true,
      null,
    ],
    [
      'the figure typed after a pause',
      form('Nombre'),
      [...paced('Agua ', [150]), ['1', 400], ...paced('500', [70]), ...enter(70)],
      'Agua 1500',
      false,
      '«Agua 1500» en “Nombre” llegó tan rápido como un código escaneado: ¿lo escribiste tú?',
    ],
    ['a word', form('Motivo'), [...paced('Arroz', [60]), ...enter(60)], 'Arroz', true, null],
    [
      'a phone on a keypad',
      form('Teléfono', ' inputmode="tel"'),
      [...paced('5512345678', [70, 40, 90]), ...enter(70)],
      '5512345678',
      false,
      '«5512345678» en “Teléfono” llegó tan rápido como un código escaneado: ¿lo escribiste tú?',
    ],
    [
      'a phone as long as a bar code',
      form('Teléfono', ' inputmode="tel"'),
      [...paced('525512345678', [70, 40, 90]), ...enter(70)],
      '525512345678',
      false,
      '«525512345678» en “Teléfono” llegó tan rápido como un código escaneado: ¿lo escribiste tú?',
    ],
  ] as [string, string, Timed, string, boolean, string | null][])('%s', async (_, html, timed, ends, sends, asks) => {
    const field = focused(html) as HTMLInputElement;
    keysAt(timed);
    await settled();
    expect(field.value).toBe(ends);
    expect(sent).toEqual(sends ? [ends] : []);
    expect(asked.map((q) => q.text)).toEqual(asks ? [asks] : []);
    expect(told).toEqual([]);
  });
});
