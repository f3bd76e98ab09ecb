import { productKeys } from '../../api/products';
import { useCombobox } from '@mantine/core';
import { useDebouncedValue } from '@mantine/hooks';
import { notifications } from '@mantine/notifications';
import { keepPreviousData, useQuery, useQueryClient } from '@tanstack/react-query';
import { useRef, useState, type Dispatch, type RefObject, type SetStateAction } from 'react';
import { catalogApi, type Presentation, type Product, type ScanResult } from '../../api/catalog';
import { messageOf } from '../../components/Problem';
import { useLatest } from '../../components/useLatest';
import { needsAmount, type CartAction } from './cart';
import { foundName, takenFrom, takenNote, type Taken } from '../../components/formScans';
import { isField, setFieldValue } from '../../components/scanner';
import { warn } from '../../components/scanNotes';
import type { TillDialog } from './TillDialogs';

// Keys typed while a scanned code is looked up, held for what it brings,
// or while a window is still being drawn, held for its first field.
export interface TypedAhead {
  text: string;
  enter: boolean;
}

export interface TillWindow {
  dialog: TillDialog | null;
  // Also written ahead of the state when a window is known to be coming.
  dialogRef: RefObject<TillDialog | null>;
  setDialog: Dispatch<SetStateAction<TillDialog | null>>;
  // The payment window shows the sale it recorded, until it closes.
  saleShown: RefObject<boolean>;
}

export type ScanQueue = ReturnType<typeof useScanQueue>;

// Where a code to look up came from: typed into the sale's field by a
// person; scanned (keys no person types), so a code only; typed at a
// scanner's pace, so a product's own code if one has it, with `takeBack`
// taking its keys out of the search, else the person's search, whose matches
// wait for a pick; or scanned into a field for figures of a window of the
// sale (`figure`), so a code only, with the cashier told what left it.
export type CodeFrom = 'typed' | 'scanned' | { takeBack: () => void } | { figure: Taken };

interface Lookup {
  hit?: ScanResult;
  matches: Product[];
}

// Whether typed text may be a bar code: one word with a digit in it. Names
// ("pan dulce", "arroz") are searched, never looked up as codes.
export function maybeCode(text: string): boolean {
  return /^\S+$/.test(text) && /\d/.test(text);
}

// The product or pack among the matches whose code is exactly this text.
export function codeAmong(products: Product[], code: string): ScanResult | undefined {
  for (const product of products) {
    const presentation = product.presentations?.find((p) => p.barcode === code);
    if (presentation) return { product, presentation };
  }
  const product = products.find((p) => p.sku === code);
  return product ? { product } : undefined;
}

// The search and the codes typed or scanned into the sale, looked up one
// after another so lines keep the scan order, with what is typed meanwhile.
export function useScanQueue(dispatch: Dispatch<CartAction>, { dialog, dialogRef, setDialog, saleShown }: TillWindow) {
  const [query, setQuery] = useState('');
  const [debounced] = useDebouncedValue(query.trim(), 150);
  const [scanning, setScanning] = useState(0);
  const pending = useRef(0);
  const ahead = useRef<TypedAhead | null>(null);
  const queue = useRef<Promise<void>>(Promise.resolve());
  // Bulk goods scanned while another window is open, waiting to be weighed.
  const [asks, setAsks] = useState<Product[]>([]);
  const searchRef = useRef<HTMLInputElement>(null);
  const combobox = useCombobox();
  const client = useQueryClient();

  const results = useQuery({
    queryKey: productKeys.find(debounced),
    queryFn: () => catalogApi.search(debounced),
    enabled: debounced.length > 0,
    placeholderData: keepPreviousData,
  });
  const found = debounced.length > 0 ? (results.data ?? []).filter((p) => !p.archivedAt) : [];

  const deliverRef = useLatest(toWindow);

  // A product into the sale, asking how much of it first when sold by
  // weight; `typed` is what was typed while it was looked up (a weight), and
  // `taken` the field for figures its code was taken out of.
  function add(product: Product, presentation?: Presentation, typed?: TypedAhead | null, taken?: Taken) {
    combobox.closeDropdown();
    const open = dialogRef.current;
    const covered = open !== null && !(open.kind === 'pay' && saleShown.current);
    const from = taken ? ` ${takenFrom(taken)}` : '';
    if (needsAmount(product, presentation)) {
      if (covered) {
        setAsks((a) => [...a, product]);
        warn(`${product.name}: falta la cantidad; se pide al cerrar esta ventana.${from}`);
        toSearch(typed);
      } else {
        if (taken) warn(takenFrom(taken));
        const asking: TillDialog = { kind: 'quantity', product };
        setDialog(asking);
        // The weight typed meanwhile goes to its window once it is drawn;
        // until the page redraws, the window is known to be coming.
        dialogRef.current = asking;
        if (typed) {
          ahead.current = typed;
          deliverRef.current();
        }
      }
      return;
    }
    dispatch({ type: 'add', product, presentation });
    if (open?.kind === 'pay' && saleShown.current) setDialog(null);
    // A line added under a window is out of sight, and what left a field is
    // said: both until the cashier's next key.
    if (taken) warn(`Se agregó ${foundName({ product, presentation })} (código ${taken.code}) a la venta.${from}`);
    else if (covered) warn(`${product.name}: se agregó a la venta.`);
    toSearch(typed);
  }

  // Typing held for an opening window goes to its first field once it is
  // there, and its Enter sends the window's form.
  function toWindow() {
    const typed = ahead.current;
    if (!typed) return;
    if (!dialogRef.current) {
      ahead.current = null;
      toSearch(typed);
      return;
    }
    if (!document.querySelector('[role="dialog"]')) {
      requestAnimationFrame(() => deliverRef.current());
      return;
    }
    ahead.current = null;
    const field = document.querySelector('[role="dialog"] [data-autofocus]');
    if (!isField(field)) return; // a window with nothing to type into
    field.focus();
    setFieldValue(field, field.value + typed.text);
    // Once the page has taken the typed value in.
    if (typed.enter) setTimeout(() => field.form?.requestSubmit());
  }

  // Typing held for a lookup that brought no weight to ask for belongs to the search.
  function toSearch(typed?: TypedAhead | null) {
    if (!typed) return;
    const text = (searchRef.current?.value ?? '') + typed.text;
    searchRef.current?.focus();
    if (typed.enter) submitCode(text);
    else setQuery(text);
  }

  // One waiting product at a time, once no other window is open.
  if (!dialog && asks.length > 0) {
    setDialog({ kind: 'quantity', product: asks[0] });
    setAsks(asks.slice(1));
  }

  // A code typed and Enter: a code first, else the only match of the
  // search. A code typed in the search empties it at once, so the next scan
  // is read alone; a scanned code never was in it. Codes are looked up one
  // after another, so lines keep the scan order.
  function submitCode(typed: string, from: CodeFrom = 'typed') {
    const code = typed.trim();
    if (!code) return;
    if (from === 'typed') setQuery('');
    const figure = typeof from === 'object' && 'figure' in from ? from : undefined;
    const maybe = typeof from === 'object' && 'takeBack' in from ? from : undefined;
    combobox.closeDropdown();
    setScanning((n) => n + 1);
    pending.current++;
    // What was typed while codes were looked up waits for the last of them.
    const takeAhead = () => {
      if (pending.current !== 1) return null;
      const typed = ahead.current;
      ahead.current = null;
      return typed;
    };
    queue.current = queue.current.then(async () => {
      let held: TypedAhead | null = null;
      try {
        const { hit, matches }: Lookup =
          from === 'typed' ? await lookUpTyped(code) : { hit: await catalogApi.scan(code), matches: [] };
        held = takeAhead();
        if (hit) {
          maybe?.takeBack();
          add(hit.product, hit.presentation, held, figure?.figure);
        } else if (maybe) {
          // Typed by a fast hand, perhaps: the search shows its matches to pick from.
          if (maybeCode(code))
            notifications.show({ color: 'orange', message: `Ningún producto tiene el código “${code}”.` });
          toSearch(held);
          if (!dialogRef.current) combobox.openDropdown();
        } else if (matches.length === 1) add(matches[0], undefined, held);
        else if (matches.length > 1 && !dialogRef.current) {
          // A name typed by hand: its matches to choose from, unless the next scan has begun.
          setQuery((q) => (q === '' ? code : q));
          combobox.openDropdown();
        } else {
          const missed =
            from !== 'typed' || maybeCode(code)
              ? `Ningún producto tiene el código “${code}”.`
              : `Ningún producto coincide con “${code}”.`;
          if (figure) warn(takenNote(figure.figure, true));
          else notifications.show({ color: 'orange', message: missed });
          toSearch(held);
        }
      } catch (err) {
        notifications.show({ color: 'red', message: messageOf(err) });
        toSearch(held ?? takeAhead());
      } finally {
        pending.current--;
        setScanning((n) => n - 1);
      }
    });
  }

  // Typed by hand, the search comes first: it shows a product whose own
  // code this is, and a name needs no look-up as a code (whose miss the
  // browser would log as a failed request). Only a pack's bar code, which
  // the search does not hold, is still asked for as a code.
  async function lookUpTyped(code: string): Promise<Lookup> {
    const matches = await search(code);
    const own = codeAmong(matches, code);
    if (own) return { hit: own, matches };
    if (!maybeCode(code)) return { matches };
    const hit = await catalogApi.scan(code);
    return { hit, matches: hit ? [] : matches };
  }

  const search = async (text: string) =>
    (await client.fetchQuery({ queryKey: productKeys.find(text), queryFn: () => catalogApi.search(text) })).filter(
      (p) => !p.archivedAt,
    );

  // The first key of the next scan, typed while the recorded sale is shown.
  function typeAhead(key: string) {
    setDialog(null);
    setQuery((q) => q + key);
    searchRef.current?.focus();
    requestAnimationFrame(() => searchRef.current?.focus());
  }

  return {
    query,
    setQuery,
    searchRef,
    combobox,
    found,
    scanning,
    asks,
    add,
    submitCode,
    typeAhead,
    // For the keyboard: what is held while codes are looked up or a window opens.
    ahead,
    pending,
    deliverRef,
  };
}
