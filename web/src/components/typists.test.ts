import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Question } from './scanNotes';

// The questions asked, answered by the drawn people and scanners below.
const asked = vi.hoisted(() => [] as Question[]);
vi.mock('./scanNotes', async (original) => ({
  ...(await original<typeof import('./scanNotes')>()),
  warn: () => {},
  ask: (_: unknown, q: Question) => asked.push(q),
}));

import { listenForKeys, type Found } from './formScans';
import type { Keys } from './scanner';

// People typing amounts and scanners reading codes, drawn by the thousand
// through the page's rule: `QV_TYPIST_ENTRIES=10000 npx vitest run typists`
// draws that many of each kind and prints the figures.
const entries = Number(import.meta.env.QV_TYPIST_ENTRIES ?? 200);
const printing = import.meta.env.QV_TYPIST_ENTRIES !== undefined;

// A shop that numbers its own goods with short codes and sells goods with
// bar codes.
const shortCodes = ['1000', '1500', '2000', '5000', '200', '4011', '12345'];
const barCodes = ['7501000000017', '7501055300075', '75012342', '036000291452'];
const shop = new Set([...shortCodes, ...barCodes]);
const lookup = async (code: string): Promise<Found | undefined> =>
  shop.has(code) ? { product: { name: `producto ${code}` } } : undefined;

// Seeded, so every run draws the same entries.
function random(seed: number) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
type Draw = () => number;
const pick = <T>(draw: Draw, list: readonly T[]) => list[Math.floor(draw() * list.length)];
const between = (draw: Draw, lo: number, hi: number) => lo + draw() * (hi - lo);
const digits = (draw: Draw, n: number) =>
  Array.from({ length: n }, (_, i) => (i === 0 ? 1 + Math.floor(draw() * 9) : Math.floor(draw() * 10))).join('');

// An amount as a cashier types it: a round one (which a shop's codes
// often are), whole pesos, or pesos and cents.
function amount(draw: Draw): string {
  const kind = draw();
  if (kind < 0.4) return pick(draw, ['20', '50', '100', '200', '500', '1000', '1500', '2000', '5000']);
  if (kind < 0.7) return digits(draw, 2 + Math.floor(draw() * 4));
  return `${digits(draw, 1 + Math.floor(draw() * 4))}.${Math.floor(draw() * 10)}${Math.floor(draw() * 10)}`;
}

// The fields: the cash received of a sale (where a product may be added),
// an amount elsewhere, and a reason.
const fields = {
  Recibido:
    '<form><label for="f">Recibido</label><input id="f" inputmode="decimal" data-figure="money"><button>Cobrar</button></form>',
  Importe:
    '<form><label for="f">Importe</label><input id="f" inputmode="decimal" data-figure="money"><button>Registrar</button></form>',
  Motivo: '<form><label for="f">Motivo</label><input id="f"><button>Registrar</button></form>',
} as const;
type FieldName = keyof typeof fields;

interface Outcome {
  sent: string[]; // what Enter recorded, as the field held it
  added: string[]; // the codes of the products that went into the sale
  asked: number;
}

let clock = 0;
let stop: (() => void) | undefined;
afterEach(() => stop?.());

// A key at its time into the focused field, which takes it unless the page
// stops it; Enter sends the form.
function press(field: HTMLInputElement, key: string, at: number) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  Object.defineProperty(event, 'timeStamp', { value: at });
  if (!field.dispatchEvent(event)) return;
  if (key === 'Enter') field.form!.requestSubmit();
  else field.value += key;
}
const settled = () => new Promise((r) => setTimeout(r));

// The keys with the gap before each into an empty `name` field; a question
// is answered by `answer` (a person keeps the keys with Enter, a scanner's
// cashier takes the other answer).
async function enter(name: FieldName, timed: [string, number][], answer: 'keep' | 'other'): Promise<Outcome> {
  stop?.();
  const outcome: Outcome = { sent: [], added: [], asked: 0 };
  const sale =
    name === 'Recibido'
      ? {
          scanned: (keys: Keys) => outcome.added.push(keys.code),
          chosen: (_: Found, taken: { code: string }) => outcome.added.push(taken.code),
        }
      : undefined;
  stop = listenForKeys({ lookup, counter: true, sale });
  document.body.innerHTML = fields[name];
  const field = document.querySelector('input')!;
  field.form!.addEventListener('submit', (e) => {
    e.preventDefault();
    if (field.value !== '') outcome.sent.push(field.value);
  });
  field.focus();
  asked.length = 0;
  clock += 5000;
  for (const [key, gap] of timed) press(field, key, (clock += gap));
  await settled();
  outcome.asked = asked.length;
  if (asked.length > 0) {
    if (answer === 'keep') press(field, 'Enter', (clock += between(Math.random, 600, 1200)));
    else asked[0].onOther();
  }
  return outcome;
}

// Kinds of person: a gap drawn per key, the Enter's own, and whether one
// pause of 300-900 ms falls inside the amount.
const people = [
  ['average, 120-300 ms', [120, 300], [150, 400]],
  ['fast, 50-100 ms', [50, 100], [60, 140]],
  ['keypad, 40-90 ms', [40, 90], [40, 90]],
] as const;

const pct = (k: number, n: number) => `${((100 * k) / n).toFixed(2)}%`;

describe('people typing amounts into the cash received, in a shop with short codes', () => {
  const kinds = people.flatMap(([name, key, enterGap]) =>
    [false, true].map((paused) => ({
      kind: `${name}${paused ? ', a pause inside' : ''}`,
      name,
      key,
      enterGap,
      paused,
    })),
  );
  it.each(kinds)(
    '$kind: recorded as typed, never a product',
    { timeout: 600_000 },
    async ({ kind, name, key: [lo, hi], enterGap: [elo, ehi], paused }) => {
      const draw = random(name.length * 7 + (paused ? 1 : 0));
      let wrong = 0;
      let products = 0;
      let askedCount = 0;
      for (let i = 0; i < entries; i++) {
        const typed = amount(draw);
        const at = paused && typed.length > 1 ? 1 + Math.floor(draw() * (typed.length - 1)) : -1;
        const timed: [string, number][] = [...typed].map((key, k) => [
          key,
          k === 0 ? 0 : k === at ? between(draw, 300, 900) : between(draw, lo, hi),
        ]);
        timed.push(['Enter', between(draw, elo, ehi)]);
        const o = await enter('Recibido', timed, 'keep');
        wrong += +(o.sent.length !== 1 || o.sent[0] !== typed);
        products += +(o.added.length > 0);
        askedCount += +(o.asked > 0);
      }
      if (printing) {
        console.log(
          `person ${kind}: ${entries} amounts; recorded other than typed ${wrong}; turned into products ${products}; asked about ${askedCount} (${pct(askedCount, entries)})`,
        );
      }
      expect([wrong, products]).toEqual([0, 0]);
    },
  );
});

// What a scanner reads: a bar code of goods, one of the shop's short codes,
// a 3-character label, an in-store code of 7 digits no product has yet.
const contents: [string, (draw: Draw) => string][] = [
  ['bar code', (draw) => pick(draw, barCodes)],
  [
    'short code',
    (draw) =>
      pick(
        draw,
        shortCodes.filter((c) => c.length > 3),
      ),
  ],
  ['3-character label', () => '200'],
  ['unknown 7 digits', (draw) => digits(draw, 7)],
];

// A scanner at `gap` ms a key (give or take a fifth), with `pauses` of
// 120-200 ms in the code or before its Enter, into a field drawn in turn.
async function scans(gap: number, pauses: number, seed: number) {
  const draw = random(seed);
  const tally = { n: 0, recorded: 0, wrongProduct: 0, asked: 0, taken: 0 };
  const names = Object.keys(fields) as FieldName[];
  for (let i = 0; i < entries; i++) {
    const [, read] = contents[i % contents.length];
    const code = read(draw);
    const keys = [...code, 'Enter'];
    const at = new Set(Array.from({ length: pauses }, () => 1 + Math.floor(draw() * (keys.length - 1))));
    const timed = keys.map(
      (key, k) =>
        [key, k === 0 ? 0 : at.has(k) ? between(draw, 120, 200) : gap * between(draw, 0.8, 1.2)] as [string, number],
    );
    const name = names[i % names.length];
    const o = await enter(name, timed, 'other');
    tally.n++;
    tally.recorded += +(o.sent.length > 0);
    tally.wrongProduct += +o.added.some((c) => c !== code);
    tally.asked += +(o.asked > 0);
    tally.taken += +(o.asked === 0 && o.sent.length === 0);
  }
  return tally;
}

describe('scanners reading into the cash received, an amount elsewhere and a reason', () => {
  const kinds = [4, 20, 50, 80].flatMap((gap) => [0, 1, 2].map((pauses) => [gap, pauses] as const));
  it.each(kinds)(
    '%i ms a key, %i pauses — never recorded without the cashier’s word, never another product',
    { timeout: 600_000 },
    async (gap, pauses) => {
      const t = await scans(gap, pauses, gap * 10 + pauses);
      if (printing) {
        console.log(
          `scanner ${gap} ms, ${pauses} pauses: ${t.n} scans; recorded as money or text ${t.recorded}; other products ${t.wrongProduct}; taken out at once ${pct(t.taken, t.n)}, asked ${pct(t.asked, t.n)}`,
        );
      }
      expect([t.recorded, t.wrongProduct]).toEqual([0, 0]);
    },
  );

  it(
    'a slow scanner reading an unknown code of 4 to 6 digits passes for a quick person’s amount',
    { timeout: 600_000 },
    async () => {
      const draw = random(99);
      let recorded = 0;
      for (let i = 0; i < entries; i++) {
        let code = digits(draw, 4 + Math.floor(draw() * 3));
        while (shop.has(code)) code = digits(draw, code.length);
        const gap = pick(draw, [50, 80]);
        const timed = [...code, 'Enter'].map(
          (key, k) => [key, k === 0 ? 0 : gap * between(draw, 0.8, 1.2)] as [string, number],
        );
        recorded += +((await enter('Importe', timed, 'other')).sent.length > 0);
      }
      if (printing)
        console.log(`scanner 50-80 ms, unknown codes of 4-6 digits: recorded as money ${pct(recorded, entries)}`);
      expect(recorded).toBe(entries);
    },
  );
});
