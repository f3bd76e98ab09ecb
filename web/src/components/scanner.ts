// A bar-code scanner is a keyboard that types a code and Enter in a burst,
// faster than any person types. The page tells the two apart by the key
// presses' own times, so a scan goes where it belongs (at the counter, to the
// sale) wherever the focus is, and what it typed into a field on the way is
// taken back out.

// The longest pause between two keys of one scan. Scanners send a key every
// few milliseconds, slow ones (over Bluetooth, older models) every 50 to 80;
// a person types a code at 130 ms a key and more.
export const scanGapMs = 100;
// A scan has at least this many characters before its Enter.
export const minScanLength = 4;

const modifiers = new Set(['Shift', 'CapsLock', 'Control', 'Alt', 'AltGraph', 'Meta']);

// Follows the keys typed and says which Enter ends a scan, and with what code.
export class ScanDetector {
  private burst = '';
  private last = -Infinity;

  // One key pressed at `at` (ms); returns the code when this Enter ends a
  // scan. `starts` tells that the key began a new burst.
  press(key: string, at: number, repeat = false): { code?: string; starts: boolean } {
    if (modifiers.has(key)) return { starts: false };
    // A key stamped before the last one (input replayed or synthesized) joins no burst.
    const gap = at - this.last;
    const quick = gap >= 0 && gap <= scanGapMs;
    if (key === 'Enter') {
      const code = quick && this.burst.length >= minScanLength ? this.burst : undefined;
      this.reset();
      return { code, starts: false };
    }
    if (key.length !== 1 || repeat) {
      this.reset();
      return { starts: false };
    }
    const starts = !quick || this.burst === '';
    this.burst = starts ? key : this.burst + key;
    this.last = at;
    return { starts };
  }

  reset() {
    this.burst = '';
    this.last = -Infinity;
  }
}

export type Field = HTMLInputElement | HTMLTextAreaElement;

export function isField(target: EventTarget | null): target is Field {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

// Sets what a field holds through the input event a person's typing
// raises, so the page's state follows.
export function setFieldValue(field: Field, value: string) {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value')?.set;
  setter?.call(field, value);
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

interface Snapshot {
  value: string;
  start: number | null;
  end: number | null;
}

// What fields held before a burst reached them, to put back once the burst
// turns out to be a scan.
export class FieldSnapshots {
  private saved = new Map<Field, Snapshot>();

  clear() {
    this.saved.clear();
  }

  keep(field: Field) {
    if (this.saved.has(field)) return;
    let start: number | null = null;
    let end: number | null = null;
    try {
      start = field.selectionStart;
      end = field.selectionEnd;
    } catch {
      // Fields without a caret (numbers, dates) have no selection to keep.
    }
    this.saved.set(field, { value: field.value, start, end });
  }

  // Puts every changed field back as it was.
  restore() {
    for (const [field, was] of this.saved) {
      if (!field.isConnected || field.value === was.value) continue;
      setFieldValue(field, was.value);
      if (was.start !== null && document.activeElement === field) field.setSelectionRange(was.start, was.end);
    }
    this.saved.clear();
  }
}
