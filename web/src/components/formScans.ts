// A scanner aimed at a form: its code belongs only in a field meant for
// codes, and its Enter never sends the form. Any other field it went
// through gets back what it held. The till takes its scans before they
// reach this (it listens on the window, this on the document).
import { notifications } from '@mantine/notifications';
import { FieldSnapshots, isField, ScanDetector, setFieldValue, type Field } from './scanner';

// Marks a field that takes a scanned code (a product's code, a barcode).
export const codeField = { 'data-code-field': true } as const;

function takesCodes(field: Field): boolean {
  return field.hasAttribute('data-code-field');
}

// The field as its label names it, for telling the cashier where the scan went.
function where(field: Field): string {
  const label = field.labels?.[0]?.textContent?.replace(/\s*\*\s*$/, '').trim() || field.getAttribute('aria-label');
  return label ? `“${label}”` : 'un campo';
}

// Listens on `root` until the returned function is called.
export function guardFormScans(root: Document = document): () => void {
  const detector = new ScanDetector();
  const touched = new FieldSnapshots();
  function onKey(e: KeyboardEvent) {
    if (e.isComposing || e.ctrlKey || e.metaKey || e.altKey) {
      detector.reset();
      return;
    }
    const { code, starts } = detector.press(e.key, e.timeStamp, e.repeat);
    if (starts) touched.clear();
    const field = isField(e.target) ? e.target : null;
    if (e.key.length === 1 && field?.form) touched.keep(field);
    if (code === undefined) return;
    const target = e.target instanceof Element ? e.target : null;
    // A search box outside any form takes codes like typing.
    if (!target?.closest('form')) {
      touched.clear();
      return;
    }
    e.preventDefault();
    e.stopPropagation();
    touched.restore();
    if (field && takesCodes(field)) {
      setFieldValue(field, code);
      return;
    }
    notifications.show({
      color: 'orange',
      message: field
        ? `Se escaneó el código “${code}” en ${where(field)}, que no es un campo de código: se dejó como estaba.`
        : `Se escaneó el código “${code}”; el formulario no se envió.`,
    });
  }
  root.addEventListener('keydown', onKey, true);
  return () => root.removeEventListener('keydown', onKey, true);
}
