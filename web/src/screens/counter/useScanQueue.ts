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
import { isField, setFieldValue } from '../../components/scanner';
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

// A code taken from a field for figures: it goes to the sale only as a
// product's own code, never as a name searched, and the cashier is told what
// went from the field (`note`): always when no product has the code, and
// when one does, if keys a person may have typed went too (`cleared`).
// `ask`: the keys are a number only a product's code makes a scan of; with
// one, `take` takes them out of the field, and without, `leave` lets them be
// the person's amount, Enter and all.
export interface FigureScan {
  note: string;
  cleared: boolean;
  ask?: { take: () => void; leave: () => void };
}

// A code typed into the search, scanned, or taken from a field for figures.
export type CodeFrom = 'typed' | 'scanned' | FigureScan;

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
  // `note` more to tell the cashier.
  function add(product: Product, presentation?: Presentation, typed?: TypedAhead | null, note?: string) {
    combobox.closeDropdown();
    const open = dialogRef.current;
    const covered = open !== null && !(open.kind === 'pay' && saleShown.current);
    const more = note ? ` ${note}` : '';
    if (needsAmount(product, presentation)) {
      if (covered) {
        setAsks((a) => [...a, product]);
        notifications.show({
          color: 'orange',
          message: `${product.name}: falta la cantidad; se pide al cerrar esta ventana.${more}`,
        });
        toSearch(typed);
      } else {
        if (note) notifications.show({ color: 'orange', message: note });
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
    if (covered) notifications.show({ message: `${product.name}: se agregó a la venta.${more}` });
    else if (note) notifications.show({ color: 'orange', message: note });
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
    const figure = typeof from === 'object' ? from : undefined;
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
        const { hit, matches }: Lookup = figure
          ? { hit: await catalogApi.scan(code), matches: [] }
          : from === 'scanned'
            ? await lookUpScan(code)
            : await lookUpTyped(code);
        held = takeAhead();
        if (figure?.ask) {
          if (!hit) {
            figure.ask.leave();
            toSearch(held);
            return;
          }
          figure.ask.take();
        }
        const pick = hit ?? (matches.length === 1 ? { product: matches[0] } : undefined);
        if (pick) add(pick.product, pick.presentation, held, figure?.cleared ? figure.note : undefined);
        else if (matches.length > 1 && !dialogRef.current) {
          // A name typed by hand: its matches to choose from, unless the next scan has begun.
          setQuery((q) => (q === '' ? code : q));
          combobox.openDropdown();
        } else {
          const missed = maybeCode(code)
            ? `Ningún producto tiene el código “${code}”.`
            : `Ningún producto coincide con “${code}”.`;
          notifications.show({ color: 'orange', message: figure ? `${missed} ${figure.note}` : missed });
          toSearch(held);
        }
      } catch (err) {
        notifications.show({ color: 'red', message: messageOf(err) });
        // Unchecked, keys that may be a person's amount stay theirs.
        figure?.ask?.leave();
        toSearch(held ?? takeAhead());
      } finally {
        pending.current--;
        setScanning((n) => n - 1);
      }
    });
  }

  // A scanned code is a code first, else a search.
  async function lookUpScan(code: string): Promise<Lookup> {
    const hit = await catalogApi.scan(code);
    return { hit, matches: hit ? [] : await search(code) };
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
