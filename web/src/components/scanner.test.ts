import { describe, expect, it } from 'vitest';
import { ScanDetector } from './scanner';

// Each key with the time it was pressed, in ms.
function codeOf(keys: [string, number, boolean?][]): string | undefined {
  const detector = new ScanDetector();
  let code: string | undefined;
  for (const [key, at, repeat] of keys) code = detector.press(key, at, null, { repeat })?.code ?? code;
  return code;
}
const burst = (text: string, from: number, gap: number): [string, number][] =>
  [...text].map((key, i) => [key, from + i * gap]);

describe('telling a scan from typing', () => {
  it.each([
    ['a scanner, 4 ms a key', [...burst('7501000000024', 0, 4), ['Enter', 52]], '7501000000024'],
    ['a slow scanner, 50 ms a key', [...burst('75012345', 0, 50), ['Enter', 400]], '75012345'],
    ['a slower one, 80 ms a key', [...burst('75012345', 0, 80), ['Enter', 640]], '75012345'],
    ['gaps at the limit', [...burst('1234', 0, 100), ['Enter', 400]], '1234'],
    ['gaps just past it', [...burst('1234', 0, 101), ['Enter', 404]], undefined],
    ['a person, 130 ms a key', [...burst('7501000000024', 0, 130), ['Enter', 1690]], undefined],
    ['a person, quick on a pair', [...burst('10', 0, 40), ...burst('00', 180, 40), ['Enter', 300]], undefined],
    [
      "letters with the scanner's Shift between them",
      [
        ['Shift', 0],
        ['J', 2],
        ['Shift', 4],
        ['A', 6],
        ['-', 10],
        ['1', 14],
        ['Enter', 18],
      ],
      'JA-1',
    ],
    ['a quick pair and Enter', [...burst('50', 0, 20), ['Enter', 40]], undefined],
    ['an Enter stamped before the code', [...burst('7501', 1000, 4), ['Enter', 900]], undefined],
    ['a pause before Enter', [...burst('7501', 0, 4), ['Enter', 120]], undefined],
    ['a pause inside the code', [...burst('75', 0, 4), ...burst('012345', 200, 4), ['Enter', 224]], '012345'],
    ["a person's key just before a scan", [['5', 0], ...burst('7501', 200, 50), ['Enter', 400]], '7501'],
    [
      'a held key repeating',
      [
        ['0', 0],
        ['0', 30, true],
        ['0', 60, true],
        ['0', 90, true],
        ['Enter', 100],
      ],
      undefined,
    ],
    [
      'Backspace inside the burst',
      [...burst('75', 0, 4), ['Backspace', 8], ...burst('01', 12, 4), ['Enter', 20]],
      undefined,
    ],
  ] as const)('%s', (_, keys, code) => {
    expect(codeOf(keys as unknown as [string, number, boolean?][])).toBe(code);
  });
});

describe('taking a scan back out of the fields it went through', () => {
  it('puts back each field as it was before the scan, a field for figures as it was before the run, and tells the page', () => {
    document.body.innerHTML = '<input id="reason" value="cambio"><input id="cash" inputmode="decimal" value="100">';
    const reason = document.querySelector<HTMLInputElement>('#reason')!;
    const cash = document.querySelector<HTMLInputElement>('#cash')!;
    const seen: string[] = [];
    cash.addEventListener('input', () => seen.push(cash.value));
    const detector = new ScanDetector();
    // Typed into each field by the keys given, each key `gap` ms after the one before.
    let at = 0;
    const typeInto = (field: HTMLInputElement, text: string, gap: number) => {
      for (const key of text) {
        detector.press(key, (at += gap), field);
        field.value += key;
      }
    };
    typeInto(reason, ' de', 150);
    at += 500;
    typeInto(reason, '7501', 4);
    const stray = detector.press('Enter', (at += 4));
    expect(stray).toMatchObject({ code: '7501', figure: undefined });
    stray?.restore();
    expect(reason.value).toBe('cambio de');

    at += 2000;
    typeInto(cash, '5', 150);
    at += 500;
    typeInto(cash, '75012345', 50);
    const scan = detector.press('Enter', (at += 50));
    expect(scan).toMatchObject({ code: '75012345', figure: cash, cleared: true, ask: false });
    scan?.restore();
    expect(cash.value).toBe('100');
    expect(seen).toEqual(['100']);
  });
});
