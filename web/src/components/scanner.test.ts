import { describe, expect, it } from 'vitest';
import { isScan, mayBeCode, ScanDetector } from './scanner';

type Timed = [string, number, boolean?][];

// What the keys read as at their Enter: undefined for a person's, else the
// code and whether it is a scan no person types (into a phone's field, if `phone`).
function readOf(keys: Timed, phone = false) {
  const detector = new ScanDetector();
  let read: ReturnType<ScanDetector['press']>;
  for (const [key, at, repeat] of keys) read = detector.press(key, at, null, { repeat }) ?? read;
  if (!read) return undefined;
  const field = document.createElement('input');
  if (phone) field.setAttribute('inputmode', 'tel');
  return { code: read.code, scan: isScan(read, field) };
}
// The keys `gap` ms apart from `from`; with `pauses`, the gap before key i is `pauses[i]` instead.
const burst = (text: string, from: number, gap: number, pauses: Record<number, number> = {}): Timed => {
  let at = from - gap;
  return [...text].map((key, i) => [key, (at += i === 0 ? gap : (pauses[i] ?? gap))]);
};
const then = (keys: Timed, key: string, gap: number): Timed => [...keys, [key, keys.at(-1)![1] + gap]];

describe('keys at a scanner’s pace', () => {
  it.each([
    ['a scanner, 4 ms a key', then(burst('7501000000024', 0, 4), 'Enter', 4), { code: '7501000000024', scan: true }],
    ['a slow scanner, 50 ms a key', then(burst('75012345', 0, 50), 'Enter', 50), { code: '75012345', scan: true }],
    ['a slower one, 80 ms a key', then(burst('75012345', 0, 80), 'Enter', 80), { code: '75012345', scan: true }],
    [
      'a slow scanner pausing twice inside its code, read whole',
      then(burst('96385074', 0, 50, { 3: 130, 6: 142 }), 'Enter', 50),
      { code: '96385074', scan: true },
    ],
    [
      'a slow scanner whose one pause lasts the longest a pause may',
      then(burst('7501055300075', 0, 80, { 6: 200 }), 'Enter', 80),
      { code: '7501055300075', scan: true },
    ],
    [
      'a scanner at 4 ms pausing before its Enter',
      then(burst('JAMON-1', 0, 4), 'Enter', 150),
      { code: 'JAMON-1', scan: true },
    ],
    ['a 3-character label at 4 ms', then(burst('200', 0, 4), 'Enter', 4), { code: '200', scan: true }],
    [
      "a 3-character label at 4 ms after a person's figure",
      then([...burst('35', 0, 150), ...burst('200', 900, 4)], 'Enter', 4),
      { code: '200', scan: true },
    ],
    [
      'an unknown code of 7 digits at 20 ms',
      then(burst('2000009', 0, 20), 'Enter', 20),
      { code: '2000009', scan: true },
    ],
    ['the same at 50 ms', then(burst('2000009', 0, 50), 'Enter', 50), { code: '2000009', scan: false }],
    ['a short code at 80 ms', then(burst('1000', 0, 80), 'Enter', 80), { code: '1000', scan: false }],
    ['a fast typist’s round amount', then(burst('1000', 0, 70, { 2: 95 }), 'Enter', 60), { code: '1000', scan: false }],
    [
      'a person quick on a pair',
      then([...burst('10', 0, 40), ...burst('00', 180, 40)], 'Enter', 80),
      { code: '1000', scan: false },
    ],
    ['a keypad typist’s phone', then(burst('5512345678', 0, 70), 'Enter', 70), { code: '5512345678', scan: false }],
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
      { code: 'JA-1', scan: true },
    ],
    [
      "a person's key well before a scan",
      then([['5', 0], ...burst('7501', 400, 4)], 'Enter', 4),
      { code: '7501', scan: true },
    ],
  ] as [string, Timed, object][])('%s', (_, keys, read) => {
    expect(readOf(keys)).toEqual(read);
  });

  it.each([
    ['a person, 130 ms a key', then(burst('7501000000024', 0, 130), 'Enter', 130)],
    ['a fast typist who waits before Enter', then(burst('1000', 0, 60), 'Enter', 300)],
    [
      'a scanner with three pauses in its code',
      then(burst('75012345', 0, 50, { 2: 150, 4: 150, 6: 150 }), 'Enter', 150),
    ],
    ['a quick pair and Enter', then(burst('50', 0, 20), 'Enter', 20)],
    ['an Enter stamped before the code', [...burst('7501', 1000, 4), ['Enter', 900]]],
    [
      'a held key repeating',
      [
        ['0', 0],
        ['0', 30, true],
        ['0', 60, true],
        ['0', 90, true],
        ['Enter', 100],
      ],
    ],
    ['Backspace inside the burst', then([...burst('75', 0, 4), ['Backspace', 8], ...burst('01', 12, 4)], 'Enter', 4)],
  ] as [string, Timed][])('%s: a person’s', (_, keys) => {
    const read = readOf(keys);
    // Three pauses leave only what followed the second: never a code on its own.
    expect(read === undefined || (!read.scan && read.code !== '75012345')).toBe(true);
  });

  it('takes a bar code’s length of digits for a phone number in a phone’s field, unless no person typed it', () => {
    expect(readOf(then(burst('525512345678', 0, 70), 'Enter', 70), true)).toEqual({
      code: '525512345678',
      scan: false,
    });
    expect(readOf(then(burst('525512345678', 0, 4), 'Enter', 4), true)).toEqual({ code: '525512345678', scan: true });
  });

  it.each([
    ['2000009', 'ask'],
    ['1000', 'lookup'],
    ['JAMON-1', 'lookup'],
    ['1500.50', 'no'],
    ['1,500', 'no'],
    ['Agua 1500', 'no'],
  ] as const)('%s may be a code: %s', (code, may) => {
    expect(mayBeCode(code)).toBe(may);
  });
});

describe('taking a scan back out of the fields it went through', () => {
  it('puts back each field as it was before the scan, a field for figures as it was before the run', () => {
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
    expect(stray).toMatchObject({ code: '7501', machine: true, figure: undefined });
    stray?.restore();
    expect(reason.value).toBe('cambio de');

    at += 2000;
    typeInto(cash, '5', 150);
    at += 500;
    typeInto(cash, '75012345', 50);
    const scan = detector.press('Enter', (at += 50));
    expect(scan).toMatchObject({ code: '75012345', retail: true, figure: cash, cleared: true });
    scan?.restore();
    expect(cash.value).toBe('100');
    expect(seen).toEqual(['100']);
  });
});
