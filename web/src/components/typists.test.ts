import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('@mantine/notifications', () => ({ notifications: { show: () => {} } }));

import { guardFormScans } from './formScans';

// People typing amounts as fast as they type, drawn by the thousand:
// `QV_TYPIST_ENTRIES=10000 npx vitest run typists` draws more and prints the figures.
const entries = Number(import.meta.env.QV_TYPIST_ENTRIES ?? 1000);

// The codes of a shop: its goods' bar codes and its own labels.
const shopCodes = new Set(['7501000000017', '7501000000024', '7501055300075', 'JAMON-1', 'QUESO-1', '75012345']);

// Seeded, so every run draws the same entries.
function random(seed: number) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// An amount of 4 to 7 characters as a cashier types it: 1 to 4 digits of
// pesos and the cents, or 4 to 5 digits of whole pesos.
function amount(draw: () => number): string {
  const cents = draw() < 0.5;
  const digits = cents ? 1 + Math.floor(draw() * 4) : 4 + Math.floor(draw() * 2);
  let text = String(1 + Math.floor(draw() * 9));
  for (let i = 1; i < digits; i++) text += Math.floor(draw() * 10);
  if (cents) text += `.${Math.floor(draw() * 10)}${Math.floor(draw() * 10)}`;
  return text;
}

// A key at `at` ms into the field, which takes it unless the page stops it;
// Enter sends the form.
function press(field: HTMLInputElement, key: string, at: number) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  Object.defineProperty(event, 'timeStamp', { value: at });
  if (!field.dispatchEvent(event)) return;
  if (key === 'Enter') field.form!.requestSubmit();
  else field.value += key;
}
const settled = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

// Each entry typed into an empty money field, every key (Enter too) a gap
// drawn from [lo, hi] ms after the one before. When that Enter sends
// nothing (refused at first), the person presses Enter again a while later
// and what the field then holds is sent.
async function typist(lo: number, hi: number, seed: number) {
  document.body.innerHTML =
    '<form><label for="f">Importe</label><input id="f" inputmode="decimal"><button>Registrar</button></form>';
  const field = document.querySelector('input')!;
  const sent: string[] = [];
  field.form!.addEventListener('submit', (e) => {
    e.preventDefault();
    if (field.value !== '') sent.push(field.value);
  });
  field.focus();
  const draw = random(seed);
  let clock = 0;
  const tally = { refused: 0, wrong: 0, byLength: new Map<number, { n: number; refused: number; wrong: number }>() };
  for (let i = 0; i < entries; i++) {
    const typed = amount(draw);
    field.value = '';
    sent.length = 0;
    clock += 5000;
    for (const key of [...typed, 'Enter']) press(field, key, (clock += lo + draw() * (hi - lo)));
    await settled();
    const refused = sent.length === 0;
    if (refused) {
      press(field, 'Enter', (clock += 1500));
      await settled();
    }
    const wrong = sent.some((s) => s !== typed);
    tally.refused += +refused;
    tally.wrong += +wrong;
    const row = tally.byLength.get(typed.length) ?? { n: 0, refused: 0, wrong: 0 };
    tally.byLength.set(typed.length, { n: row.n + 1, refused: row.refused + +refused, wrong: row.wrong + +wrong });
  }
  return tally;
}

let stop: () => void;
beforeAll(() => {
  stop = guardFormScans(async (code) => (shopCodes.has(code) ? { code } : undefined));
});
afterAll(() => stop());

describe('people typing amounts of 4 to 7 characters fast into a money field', () => {
  it.each([
    ['a fast keypad typist, 60-140 ms a key', 60, 140, 1],
    ['a person at 40-90 ms a key', 40, 90, 2],
  ])(
    '%s: nothing but the amount typed is sent, and it is sent at once',
    { timeout: 120_000 },
    async (name, lo, hi, seed) => {
      const t = await typist(lo, hi, seed);
      if (import.meta.env.QV_TYPIST_ENTRIES) {
        const pct = (k: number, n: number) => `${((100 * k) / n).toFixed(2)}%`;
        const lengths = [...t.byLength]
          .sort(([a], [b]) => a - b)
          .map(([len, r]) => `${len} characters: wrong ${pct(r.wrong, r.n)}, refused ${pct(r.refused, r.n)} of ${r.n}`);
        console.log(
          `${name}: ${entries} entries; wrong amounts sent ${t.wrong} (${pct(t.wrong, entries)}); refused at first ${t.refused} (${pct(t.refused, entries)})\n  ${lengths.join('\n  ')}`,
        );
      }
      expect(t.wrong).toBe(0);
      expect(t.refused).toBe(0);
    },
  );
});
