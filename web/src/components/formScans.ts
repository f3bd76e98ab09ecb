// A scanner aimed anywhere but the till: its code belongs only in a field
// meant for codes or in a search box, and its Enter never sends a form nor
// presses a button. Any other field it went through gets back what it held,
// and the cashier is told why. The till takes its own scans before they
// reach this (it listens on the window, this on the document).
import { notifications } from '@mantine/notifications';
import {
  clearedNote,
  fieldName,
  isField,
  pressEnter,
  ScanDetector,
  setFieldValue,
  takesFigures,
  type Field,
} from './scanner';

// Marks a field that takes a scanned code (a product's code, a barcode).
export const codeField = { 'data-code-field': true } as const;

// Whether some product has exactly this code.
export type CodeLookup = (code: string) => Promise<unknown>;

// What the focus was on when a scan's Enter came.
type Place =
  | { kind: 'code'; field: Field } // a field for codes: the code goes in
  | { kind: 'search' } // a text box outside any form: the code is typed, Enter and all
  | { kind: 'field'; field: Field } // any other field: refused
  | { kind: 'control'; control: Element } // a button, a link, a tab: not pressed
  | { kind: 'page' }; // nothing Enter acts on

function placeOf(target: EventTarget | null): Place {
  if (isField(target)) {
    if (target.hasAttribute('data-code-field')) return { kind: 'code', field: target };
    if (!target.form && !takesFigures(target)) return { kind: 'search' };
    return { kind: 'field', field: target };
  }
  if (target instanceof Element && target.matches(controls)) return { kind: 'control', control: target };
  return { kind: 'page' };
}

// What Enter presses, follows or sends.
const controls =
  'button, a[href], select, summary, [role="button"], [role="link"], [role="tab"], [role="menuitem"], [role="option"], [role="checkbox"], [role="radio"], [role="switch"]';

// What a button or a link says, as the cashier reads it.
function named(control: Element): string | undefined {
  const text = control.getAttribute('aria-label') || control.textContent?.replace(/\s+/g, ' ').trim();
  return text ? `“${text}”` : undefined;
}

// Why the scan was refused, where it went.
function refusal(code: string, place: Extract<Place, { kind: 'field' | 'control' }>): string {
  const scanned = `Se escaneó el código “${code}”`;
  if (place.kind === 'field') {
    return `${scanned} en ${fieldName(place.field)}, que no es un campo de código: se dejó como estaba.`;
  }
  if (place.control.closest('form')) return `${scanned}; el formulario no se envió.`;
  return `${scanned}; no se pulsó ${named(place.control) ?? 'el botón'}.`;
}

// Listens on `root` until the returned function is called; `lookup` tells a
// number typed as fast as a scanner sends from a code of the shop's.
export function guardFormScans(lookup: CodeLookup, root: Document = document): () => void {
  const detector = new ScanDetector();
  function onKey(e: KeyboardEvent) {
    if (e.isComposing || e.ctrlKey || e.metaKey || e.altKey) {
      detector.reset();
      return;
    }
    // The field the key goes into, which a screen may have just moved the keyboard to.
    const into = document.activeElement;
    const scan = detector.press(e.key, e.timeStamp, isField(into) ? into : null, { repeat: e.repeat });
    if (scan === undefined) return;
    const figure = scan.figure;
    if (figure) {
      e.preventDefault();
      e.stopPropagation();
      const refuse = () => {
        scan.restore();
        notifications.show({ color: 'orange', message: clearedNote(figure, scan.cleared, scan.code) });
      };
      // A number of no scanner's length is the person's amount unless the shop has it as a code.
      if (!scan.ask) refuse();
      else
        lookup(scan.code).then(
          (found) => (found ? refuse() : pressEnter(figure)),
          () => pressEnter(figure),
        );
      return;
    }
    const place = placeOf(e.target);
    if (place.kind === 'search' || place.kind === 'page') return;
    e.preventDefault();
    e.stopPropagation();
    scan.restore();
    if (place.kind === 'code') {
      setFieldValue(place.field, scan.code);
      return;
    }
    notifications.show({ color: 'orange', message: refusal(scan.code, place) });
  }
  // The till stops its scans' Enter before it reaches this; the key's release
  // still ends the burst, so the next Enter is not taken for one.
  function onRelease(e: KeyboardEvent) {
    if (e.key === 'Enter') detector.reset();
  }
  root.addEventListener('keydown', onKey, true);
  root.addEventListener('keyup', onRelease, true);
  return () => {
    root.removeEventListener('keydown', onKey, true);
    root.removeEventListener('keyup', onRelease, true);
  };
}
