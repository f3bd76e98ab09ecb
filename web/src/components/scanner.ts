// A bar-code scanner is a keyboard that types a code and Enter in a burst.
// The page reads the keys' own times: keys at a scanner's pace up to their
// Enter (a slow scanner's pauses included) are read whole as a code, and
// are a scan no person types when they came at a machine's pace or spell a
// bar code's length of digits. Anything else at that pace may be a fast
// person's; what is done with it is the caller's (`formScans.ts`, the till).

// The longest gap between two keys of a scanner's burst. Scanners send a key
// every few milliseconds, slow ones (over Bluetooth, older models) every 50
// to 80; a person types a code at 130 ms a key and more, though a fast one
// keeps a scanner's pace over a short figure.
export const scanGapMs = 100;
// A slow scanner pauses now and then inside a code, up to this long, and at
// most `maxPauses` times in one code. Its code is read whole across them.
export const pauseGapMs = 200;
export const maxPauses = 2;
// Keys this close together all the way to their Enter come from a machine:
// no person keeps that pace over three keys, so such keys are a scan
// whatever they spell.
export const machineGapMs = 30;
// Keys read at a scanner's pace are a code only from this many characters
// (the shortest labels shops print); fewer are a person's.
export const minCodeLength = 3;
// A code shorter than this is one a person keys in as fast as a slow
// scanner reads it, so the counter asks about it wherever figures are typed.
export const clearCodeLength = 4;
// Keys with no longer pause between them are one run of typing. A field for
// figures keeps a run whole or loses it whole, never leaving a cut figure.
export const runPauseMs = 1000;

// The lengths of the number codes scanners read off goods: EAN-8 and UPC-E,
// UPC-A, EAN-13, GTIN-14. No person types a figure that long at a scanner's
// pace, but a phone number may have such a length.
const retailLengths = new Set([8, 12, 13, 14]);

// Keys pressed with others, which type nothing of their own.
export const modifiers = new Set(['Shift', 'CapsLock', 'Control', 'Alt', 'AltGraph', 'Meta']);

export type Field = HTMLInputElement | HTMLTextAreaElement;

export function isField(target: EventTarget | null): target is Field {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

// A figure: money, a quantity, a count. Such a field never takes a code.
export function takesFigures(field: Field): boolean {
  const mode = field.getAttribute('inputmode');
  return mode === 'decimal' || mode === 'numeric' || field.type === 'number';
}

// A phone number: digits a person types at a scanner's pace, some as long
// as a product's bar code.
export function takesPhone(field: Field): boolean {
  return field.getAttribute('inputmode') === 'tel' || field.type === 'tel';
}

// The field as its label names it, for telling the cashier where a scan went.
export function fieldName(field: Field): string {
  const label = field.getAttribute('aria-label') || field.labels?.[0]?.textContent?.replace(/\s*\*\s*$/, '').trim();
  return label ? `“${label}”` : 'un campo';
}

// Sets what a field holds through the input event a person's typing
// raises, so the page's state follows.
export function setFieldValue(field: Field, value: string) {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value')?.set;
  setter?.call(field, value);
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

// Does what Enter does in a field: presses its form's default button, or
// sends a form of that one field.
export function pressEnter(field: Field) {
  const form = field.form;
  if (!form || field instanceof HTMLTextAreaElement) return;
  const controls = [...form.elements];
  const submit = controls.find(
    (el): el is HTMLButtonElement | HTMLInputElement =>
      (el instanceof HTMLButtonElement || el instanceof HTMLInputElement) && el.type === 'submit',
  );
  if (submit) {
    if (!submit.disabled) submit.click();
    return;
  }
  const typed = controls.filter((el) => el instanceof HTMLInputElement && !notTyped.has(el.type));
  if (typed.length === 1) form.requestSubmit();
}
const notTyped = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset']);

interface Held {
  value: string;
  start: number | null;
  end: number | null;
}

function heldBy(field: Field): Held {
  let start: number | null = null;
  let end: number | null = null;
  try {
    start = field.selectionStart;
    end = field.selectionEnd;
  } catch {
    // Fields without a caret (numbers, dates) have no selection to keep.
  }
  return { value: field.value, start, end };
}

interface Press {
  key: string;
  at: number;
  // Whether it follows the key before it with nothing between that ends a burst.
  joins: boolean;
  field: Field | null;
  held: Held | null; // what the field held before this key
  mark: number;
}

// Keys that came at a scanner's pace up to their Enter, read whole across a
// slow scanner's pauses. Whether they are a scan is the caller's to judge
// (`isScan`), by the field they went into.
export interface Keys {
  code: string;
  // Every key within `machineGapMs` of the one before, but for a scanner's
  // pauses: no person types so.
  machine: boolean;
  // Digits of a length that only bar codes read off goods have.
  retail: boolean;
  // The field for figures the code went into, if any: taken out, it gets
  // back what it held before the whole run of keys the code ended.
  figure?: Field;
  // Whether keys a person may have typed go too when it is taken out: the
  // run held keys typed into that field before the code.
  cleared: boolean;
  // What the caller passed with the code's first key.
  mark: number;
  // Takes the keys out: each field for figures as said above, any other
  // field as it was before the code.
  restore(): void;
}

// Keys no person types: a machine's pace, or a bar code's length of digits,
// except in a phone's field, where people type such numbers as fast.
export function isScan(keys: Keys, into: Field | null): boolean {
  return keys.machine || (keys.retail && !(into !== null && takesPhone(into)));
}

// Whether keys that may be a person's could still be a code: `ask`, a
// number too long for anything a person types into a shop's figures;
// `lookup`, only if some product has exactly this code; `no`, a figure or
// words (a decimal mark, a space).
export function mayBeCode(code: string): 'ask' | 'lookup' | 'no' {
  if (/^\d{7,}$/.test(code)) return 'ask';
  return /[\s.,]/.test(code) ? 'no' : 'lookup';
}

// Follows the keys typed and tells which Enter ends keys that came at a
// scanner's pace, and what they spell.
export class ScanDetector {
  private run: Press[] = [];
  private broken = false;

  // One key pressed at `at` (ms), going into `into`; at an Enter that ends
  // keys at a scanner's pace, those keys. `mark` is given back with the
  // code's first key.
  press(key: string, at: number, into: Field | null = null, { repeat = false, mark = 0 } = {}): Keys | undefined {
    if (modifiers.has(key)) return undefined;
    const last = this.run.at(-1);
    // A key stamped before the last one (input replayed or synthesized) joins nothing.
    if (last && !(at >= last.at && at - last.at <= runPauseMs)) this.run = [];
    if (key === 'Enter') {
      const keys = this.judge(at);
      this.reset();
      return keys;
    }
    if (key.length !== 1 || repeat) {
      this.broken = true;
      return undefined;
    }
    this.run.push({
      key,
      at,
      joins: this.run.length > 0 && !this.broken,
      field: into,
      held: into && heldBy(into),
      mark,
    });
    this.broken = false;
    return undefined;
  }

  reset() {
    this.run = [];
    this.broken = false;
  }

  private judge(at: number): Keys | undefined {
    const run = this.run;
    const n = run.length;
    // Scanners send no Backspace, arrow or Tab: an Enter right after one is a person's.
    if (n === 0 || this.broken) return undefined;
    const gapBefore = (i: number) => (run[i].joins ? run[i].at - run[i - 1].at : Infinity);
    // The keys back from the Enter that a scanner could have sent: gaps of
    // a scanner's burst, and up to `maxPauses` longer ones.
    let pauses = 0;
    const fits = (gap: number) => gap <= scanGapMs || (gap <= pauseGapMs && ++pauses <= maxPauses);
    const gaps = [at - run[n - 1].at];
    if (!fits(gaps[0])) return undefined;
    let from = n - 1;
    while (from > 0 && fits(gapBefore(from))) gaps.push(gapBefore(from--));
    const taken = run.slice(from);
    const code = taken.map((p) => p.key).join('');
    if (code.length < minCodeLength) return undefined;
    // A machine's keys: none at a person's pace, pauses apart, and enough
    // of them at a machine's to tell.
    const quick = gaps.filter((g) => g <= machineGapMs).length;
    const machine = quick >= 2 && gaps.every((g) => g <= machineGapMs || g > scanGapMs);
    const retail = /^\d+$/.test(code) && retailLengths.has(code.length);
    const figure = taken.find((p) => p.field && takesFigures(p.field))?.field ?? undefined;
    const cleared = figure !== undefined && run.slice(0, from).some((p) => p.field === figure);
    return {
      code,
      machine,
      retail,
      figure,
      cleared,
      mark: taken[0].mark,
      restore() {
        const fields = new Set(taken.map((p) => p.field).filter((f): f is Field => f !== null));
        for (const field of fields) {
          const first = (takesFigures(field) ? run : taken).find((p) => p.field === field);
          if (first?.held) putBack(field, first.held);
        }
      },
    };
  }
}

function putBack(field: Field, held: Held) {
  if (!field.isConnected || field.value === held.value) return;
  setFieldValue(field, held.value);
  if (held.start !== null && document.activeElement === field) field.setSelectionRange(held.start, held.end);
}
