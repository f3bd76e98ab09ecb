// Keys that came at a scanner's pace into a page's fields. A scan no person
// types is taken out of the field it went into, whole, and its Enter sends
// no form and presses no button: its code belongs only in a field meant for
// codes, a search box, or (at the counter) the sale. Keys that may be a
// person's stay; when they could still be a code, the Enter waits for the
// cashier to say which. The till takes its own keys (it claims the
// keyboard while it is open); everywhere else this does.
import {
  clearCodeLength,
  fieldName,
  isField,
  isScan,
  mayBeCode,
  pressEnter,
  ScanDetector,
  setFieldValue,
  takesFigures,
  type Field,
  type Keys,
} from './scanner';
import { ask, figureWords, keyAfter, warn } from './scanNotes';

// Marks a field that takes a scanned code (a product's code, a barcode).
export const codeField = { 'data-code-field': true } as const;

// The product or pack that has exactly this code, if any.
export interface Found {
  product: { name: string };
  presentation?: { name: string };
}
export type CodeLookup<F extends Found = Found> = (code: string) => Promise<F | undefined>;

// What the focus was on when the Enter came.
type Place =
  | { kind: 'code'; field: Field } // a field for codes: the code goes in
  | { kind: 'search'; field: Field } // a text box outside any form
  | { kind: 'field'; field: Field } // a field whose Enter records something, or a figure
  | { kind: 'control'; control: Element } // a button, a link, a tab
  | { kind: 'page' }; // nothing Enter acts on

function placeOf(target: EventTarget | null): Place {
  if (isField(target)) {
    if (target.hasAttribute('data-code-field')) return { kind: 'code', field: target };
    if (!target.form && !takesFigures(target)) return { kind: 'search', field: target };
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

// A product's name with its pack, as the cashier reads it on the shelf.
export const foundName = (found: Found) =>
  found.presentation ? `${found.product.name} (${found.presentation.name})` : found.product.name;

// A code taken out of a field for the sale: the keys' code, the field, and
// whether keys typed there before it went too.
export interface Taken {
  code: string;
  field: Field;
  cleared: boolean;
}

// Where a code added to the sale was taken from, said after what was done with it.
export function takenFrom({ field, cleared }: Taken): string {
  const from = `Se había escaneado en ${fieldName(field)}, de donde se quitó.`;
  return cleared ? `${from} ${clearedToo}` : from;
}
const clearedToo = 'Lo escrito antes en ese campo también se quitó: escríbelo de nuevo.';

// What the cashier is told of a code taken out of a field that added
// nothing: no product has it (`looked`), or here a code adds nothing.
export function takenNote({ code, field, cleared }: Taken, looked = false): string {
  const went = looked
    ? `Ningún producto tiene el código “${code}”: se quitó de ${fieldName(field)} y no se agregó nada.`
    : `Se escaneó el código “${code}” en ${fieldName(field)}: se quitó de ahí y no se agregó nada.`;
  return cleared ? `${went} ${clearedToo}` : went;
}

export interface KeysContext<F extends Found = Found> {
  lookup: CodeLookup<F>;
  // In a window of the counter: a search box there keeps no scanned code,
  // and a scan refused there is said to add nothing to the sale.
  counter: boolean;
  // At the counter's sale (the till and its payment window), where codes go.
  sale?: {
    // A scan no person types, already taken out of the fields it went into.
    scanned: (keys: Keys) => void;
    // The product the cashier says keys a person may have typed were, taken out of their field.
    chosen: (found: F, taken: Taken) => void;
  };
}

// Acts on keys that came at a scanner's pace and the Enter that ended them
// (`e`), outside the sale; whether the Enter was taken from the page.
export function handleKeys<F extends Found>(e: KeyboardEvent, keys: Keys, ctx: KeysContext<F>): boolean {
  const place = placeOf(e.target);
  const into = 'field' in place ? place.field : null;
  const { code } = keys;
  if (isScan(keys, into)) {
    if (ctx.sale) {
      keys.restore();
      ctx.sale.scanned(keys);
      return true;
    }
    if (place.kind === 'code') {
      keys.restore();
      setFieldValue(place.field, code);
      return true;
    }
    const field = keys.figure ?? into;
    if (field && !(place.kind === 'search' && !ctx.counter && !keys.figure)) {
      keys.restore();
      warn(takenNote({ code, field, cleared: keys.cleared }));
      return true;
    }
    if (place.kind === 'control' || ctx.counter) {
      warn(refusal(code, place.kind === 'control' ? place.control : undefined, ctx.counter));
      return true;
    }
    return false;
  }
  switch (place.kind) {
    case 'code':
      // A code either way; only a scanner's Enter would send the form.
      return true;
    case 'control':
      warn(refusal(code, place.control, ctx.counter));
      return true;
    case 'field':
      return check(e, keys, keys.figure ?? place.field, place.field, ctx);
    default:
      return false;
  }
}

// What a scan's Enter did not do, where it came.
function refusal(code: string, control: Element | undefined, counter: boolean): string {
  const scanned = `Se escaneó el código “${code}”`;
  const added = counter ? ' y no se agregó nada a la venta' : '';
  if (!control) return `${scanned}: desde esta ventana no se agrega nada a la venta.`;
  if (control.closest('form')) return `${scanned}: el formulario no se envió${added}.`;
  return `${scanned}: no se pulsó ${named(control) ?? 'el botón'}${added}.`;
}

// Keys that may be a person's, in `field`, their Enter pressed in `into`:
// kept, and their Enter held while they could still be a code, until the
// cashier says which. Unchecked (no answer), they are asked about too.
function check<F extends Found>(e: KeyboardEvent, keys: Keys, field: Field, into: Field, ctx: KeysContext<F>): boolean {
  const may = mayBeCode(keys.code);
  if (may === 'no') return false;
  const at = e.timeStamp;
  const held = into.value;
  // Whatever came after the Enter (more keys, the form sent) is the cashier's answer.
  const still = () => !keyAfter(at) && into.isConnected && into.value === held;
  ctx.lookup(keys.code).then(
    (found) => {
      if (!still()) return;
      if (found || may === 'ask') question(keys, field, into, found, ctx);
      else pressEnter(into);
    },
    () => still() && question(keys, field, into, undefined, ctx),
  );
  return true;
}

function question<F extends Found>(keys: Keys, field: Field, into: Field, found: F | undefined, ctx: KeysContext<F>) {
  const { code } = keys;
  const typed = `«${field.value}»`;
  const remove = { other: 'No, quitarlo', onOther: () => keys.restore() };
  if (!takesFigures(field)) {
    ask(into, {
      text: `${typed} en ${fieldName(field)} llegó tan rápido como un código escaneado: ¿lo escribiste tú?`,
      keep: 'Sí, dejarlo',
      ...remove,
    });
    return;
  }
  const figure = figureWords(field);
  const sale = ctx.sale;
  if (found && sale) {
    ask(into, {
      text: `${typed}: ¿${figure} o el producto ${foundName(found)} (código ${code})?`,
      keep: capitalized(figure),
      other: `Agregar ${foundName(found)}`,
      onOther: () => {
        keys.restore();
        sale.chosen(found, { code, field, cleared: keys.cleared });
      },
    });
    return;
  }
  const like = found ? `el código de ${foundName(found)}` : 'un código escaneado';
  ask(into, {
    text: `${typed} llegó tan rápido como ${like}: ¿es ${figure.startsWith('importe') ? 'un' : 'una'} ${figure}?`,
    keep: `Sí, ${figure}`,
    ...remove,
  });
}

const capitalized = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

// What is said when a product's code is saved that the counter cannot tell
// from typing, if it is one.
export function shortCodeNote(code: string): string | undefined {
  const trimmed = code.trim();
  if (trimmed === '' || [...trimmed].length >= clearCodeLength) return undefined;
  return `El código “${trimmed}” tiene menos de ${clearCodeLength} caracteres: en la caja no se distingue de lo que se teclea, así que donde se escriben importes o cantidades se preguntará si es el producto.`;
}

// While the till is open it reads the keys itself.
let claims = 0;
export function claimKeyboard(): () => void {
  claims++;
  return () => void claims--;
}

// Guards every form of the page, outside the till: listens on `root` until
// the returned function is called; `lookup` tells whether some product has
// exactly a code.
export function guardFormScans<F extends Found>(lookup: CodeLookup<F>, root: Document = document): () => void {
  return listenForKeys({ lookup, counter: false }, root);
}

// Reads the keys pressed in `root` and acts on those at a scanner's pace.
export function listenForKeys<F extends Found>(ctx: KeysContext<F>, root: Document = document): () => void {
  const detector = new ScanDetector();
  function onKey(e: KeyboardEvent) {
    if (claims > 0 || e.isComposing || e.ctrlKey || e.metaKey || e.altKey) {
      detector.reset();
      return;
    }
    // The field the key goes into, which a screen may have just moved the keyboard to.
    const into = document.activeElement;
    const keys = detector.press(e.key, e.timeStamp, isField(into) ? into : null, { repeat: e.repeat });
    if (keys === undefined) return;
    if (handleKeys(e, keys, ctx)) {
      e.preventDefault();
      e.stopPropagation();
    }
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
