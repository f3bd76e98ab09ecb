// A bar-code scanner is a keyboard that types a code and Enter in a burst,
// faster than any person types. The page tells the two apart by the key
// presses' own times, and in a field for figures also by what the keys
// spell, so a scan goes where it belongs (at the counter, to the sale)
// wherever the focus is, and what it typed into a field on the way is taken
// back out.

// The longest pause between two keys of one scan. Scanners send a key every
// few milliseconds, slow ones (over Bluetooth, older models) every 50 to 80;
// a person types a code at 130 ms a key and more.
export const scanGapMs = 100;
// A slow scanner's pause stretches now and then; once in a code, up to this.
export const wobbleGapMs = 150;
// Keys this close together all the way to their Enter come from a machine:
// no person keeps that pace over a whole code, so such keys are a scan
// whatever they spell.
export const machineGapMs = 30;
// A scan has at least this many characters before its Enter.
export const minScanLength = 4;
// Keys with no longer pause between them are one run of typing. A field for
// figures keeps a run whole or loses it whole: part of a person's amount
// taken for a scan takes the rest of it along, never leaving a cut figure.
export const runPauseMs = 1000;

// The lengths of the number codes scanners read off goods: EAN-8 and UPC-E,
// UPC-A, EAN-13, GTIN-14.
const scannedLengths = new Set([8, 12, 13, 14]);

const modifiers = new Set(['Shift', 'CapsLock', 'Control', 'Alt', 'AltGraph', 'Meta']);

export type Field = HTMLInputElement | HTMLTextAreaElement;

export function isField(target: EventTarget | null): target is Field {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

// A figure: money, a quantity, a count. Such a field never takes a code.
export function takesFigures(field: Field): boolean {
  const mode = field.getAttribute('inputmode');
  return mode === 'decimal' || mode === 'numeric' || field.type === 'number';
}

// The field as its label names it, for telling the cashier where a scan went.
export function fieldName(field: Field): string {
  const label = field.getAttribute('aria-label') || field.labels?.[0]?.textContent?.replace(/\s*\*\s*$/, '').trim();
  return label ? `“${label}”` : 'un campo';
}

// What the cashier is told when keys typed into a field for figures were
// taken for a scan: that keys a person may have typed went too (`cleared`),
// or that the field is as it was before the code; `code` is named when no
// other words name it.
export function clearedNote(field: Field, cleared: boolean, code?: string): string {
  const keys = `Las teclas llegaron tan rápido como las de un lector de códigos${code === undefined ? '' : ` (“${code}”)`}`;
  return cleared
    ? `${keys}, así que se borró lo escrito en ${fieldName(field)}: escribe la cantidad de nuevo.`
    : `${keys}, así que no se quedaron en ${fieldName(field)}: si eran una cantidad, escríbela de nuevo.`;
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

// How keys that came as fast as a scanner's read in a field for figures: a
// number with a decimal point or a thousands comma is a person's amount,
// and so is one whose length no scanner's number code has, unless the shop
// has it as a code of its own (then it is asked); letters and other signs
// are a code.
function readsAs(code: string): 'typing' | 'scan' | 'ask' {
  if (/[.,]/.test(code)) return 'typing';
  if (!/^[-$]?\d+$/.test(code)) return 'scan';
  return /^\d+$/.test(code) && scannedLengths.has(code.length) ? 'scan' : 'ask';
}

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

// A scan told from typing at its Enter.
export interface Scan {
  code: string;
  // The field for figures the code went into, if any: it gets back what it
  // held before the run of keys the code ended, whoever typed them.
  figure?: Field;
  // Whether keys a person may have typed go with it: the run held keys
  // typed into the field before the code, or the code is one to `ask` about.
  cleared: boolean;
  // The keys spell a number of no scanner's length: a scan only if some
  // product has that code, which the caller asks.
  ask: boolean;
  // What the caller passed with the code's first key.
  mark: number;
  // Puts back each field the code went into, as said above; any other as it
  // was before the code.
  restore(): void;
}

// Follows the keys typed and says which Enter ends a scan, and with what code.
export class ScanDetector {
  private run: Press[] = [];
  private broken = false;

  // One key pressed at `at` (ms), going into `into`; at an Enter that ends a
  // scan, the scan. `mark` is given back with the scan's first key.
  press(key: string, at: number, into: Field | null = null, { repeat = false, mark = 0 } = {}): Scan | undefined {
    if (modifiers.has(key)) return undefined;
    const last = this.run.at(-1);
    // A key stamped before the last one (input replayed or synthesized) joins nothing.
    if (last && !(at >= last.at && at - last.at <= runPauseMs)) this.run = [];
    if (key === 'Enter') {
      const scan = this.judge(at);
      this.reset();
      return scan;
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

  private judge(at: number): Scan | undefined {
    const run = this.run;
    const n = run.length;
    // Scanners send no Backspace, arrow or Tab: an Enter right after one is a person's.
    if (n === 0 || this.broken) return undefined;
    const gapBefore = (i: number) => (run[i].joins ? run[i].at - run[i - 1].at : Infinity);
    const burstFrom = (end: number) => {
      let i = end;
      while (i > 0 && gapBefore(i) <= scanGapMs) i--;
      return i;
    };
    const enterGap = at - run[n - 1].at;
    const burst = burstFrom(n - 1);
    // In a field for figures, a slow scanner's pause may stretch once: before
    // its Enter, or between two bursts of its code.
    let from = burst;
    if (enterGap <= scanGapMs && burst > 0 && gapBefore(burst) <= wobbleGapMs) from = burstFrom(burst - 1);
    const slow = enterGap <= wobbleGapMs && n - from >= minScanLength;
    const figure = slow ? run.slice(from).find((p) => p.field && takesFigures(p.field))?.field : undefined;
    if (figure) {
      const code = run
        .slice(from)
        .map((p) => p.key)
        .join('');
      const machine =
        enterGap <= machineGapMs && run.slice(from + 1).every((_, i) => gapBefore(from + 1 + i) <= machineGapMs);
      const reads = machine ? 'scan' : readsAs(code);
      if (reads === 'typing') return undefined;
      const before = run.slice(0, from).some((p) => p.field === figure);
      return this.scan(from, code, figure, before || reads === 'ask', reads === 'ask');
    }
    if (enterGap > scanGapMs || n - burst < minScanLength) return undefined;
    const code = run
      .slice(burst)
      .map((p) => p.key)
      .join('');
    return this.scan(burst, code, undefined, false, false);
  }

  private scan(from: number, code: string, figure: Field | undefined, cleared: boolean, ask: boolean): Scan {
    const run = this.run;
    const taken = run.slice(from);
    return {
      code,
      figure,
      cleared,
      ask,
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
