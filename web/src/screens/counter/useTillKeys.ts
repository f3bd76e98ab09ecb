import { useEffect, type Dispatch, type RefObject, type SetStateAction } from 'react';
import type { Customer } from '../../api/customers';
import { useLatest } from '../../components/useLatest';
import type { CartAction, CartLine } from './cart';
import { actionFor, comboOf, typesText } from './keys';
import { catalogApi, type ScanResult } from '../../api/catalog';
import { claimKeyboard, handleKeys, type Taken } from '../../components/formScans';
import { isField, isScan, ScanDetector } from '../../components/scanner';
import type { TillDialog } from './TillDialogs';
import type { ScanQueue, TillWindow } from './useScanQueue';

function editable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

// Typing belongs to a field, and a space to the control it presses;
// everything else typed is meant for the search (a scanner after a click).
function interactive(target: EventTarget | null, key: string): boolean {
  return (
    target instanceof HTMLElement &&
    (editable(target) ||
      (key === ' ' &&
        target.matches('button, a[href], [role="button"], [role="tab"], [role="option"], [role="checkbox"]')))
  );
}

// The windows of ringing up a sale, where a scan goes to it; from the
// others (the cash, past sales and returns, a customer's account) a scan
// adds nothing.
const saleWindows = new Set<TillDialog['kind']>(['pay', 'quantity', 'customer']);

export interface TillKeys {
  shortcuts: Record<string, string>;
  scan: ScanQueue;
  window: TillWindow;
  lines: CartLine[];
  current: CartLine | undefined;
  customer: Customer | null;
  dispatch: Dispatch<CartAction>;
  setSelected: Dispatch<SetStateAction<number>>;
  // Extensions' commands run by their keys, and whether one's window is open.
  extRun: RefObject<((action: string) => boolean) | null>;
  extWindow: RefObject<boolean>;
  // The help over whatever window is open, and a way to show or hide it.
  helpOver: boolean;
  setHelpOver: (shown: boolean) => void;
}

// The till's keyboard: scans told from typing wherever the focus is, the
// keys of its actions, and typing outside a field sent to the search.
export function useTillKeys({
  shortcuts,
  scan,
  window: { dialogRef, setDialog },
  lines,
  current,
  customer,
  dispatch,
  setSelected,
  extRun,
  extWindow,
  helpOver,
  setHelpOver,
}: TillKeys) {
  const { searchRef, ahead, pending, deliverRef, setQuery } = scan;
  const run = (action: string): boolean => {
    switch (action) {
      case 'focus-search':
        searchRef.current?.focus();
        return true;
      case 'pay':
      case 'pay-share':
        if (lines.length > 0) setDialog({ kind: 'pay', split: action === 'pay-share' });
        return true;
      case 'customer-payment':
        setDialog(customer ? { kind: 'account', tab: 'payment' } : { kind: 'customer' });
        return true;
      case 'statement':
        setDialog(customer ? { kind: 'account', tab: 'statement' } : { kind: 'customer' });
        return true;
      case 'history':
        setDialog({ kind: 'sales' });
        return true;
      case 'cash-menu':
        setDialog({ kind: 'cash' });
        return true;
      case 'remove-line':
        if (current) dispatch({ type: 'remove', key: current.key });
        return true;
      case 'qty-up':
      case 'qty-down':
        if (current) dispatch({ type: 'step', key: current.key, by: action === 'qty-up' ? 1 : -1 });
        return true;
      case 'line-prev':
        setSelected((i) => Math.max(0, i - 1));
        return true;
      case 'help':
        setDialog({ kind: 'keys' });
        return true;
      case 'videos':
        setDialog({ kind: 'videos' });
        return true;
      case 'line-next':
        setSelected((i) => Math.min(lines.length - 1, i + 1));
        return true;
      default:
        return action.startsWith('ext:') && (extRun.current?.(action) ?? false);
    }
  };
  const runRef = useLatest(run);
  const submitRef = useLatest(scan.submitCode);
  const addRef = useLatest(scan.add);
  const help = useLatest({ over: helpOver, show: setHelpOver });

  // Keys at a scanner's pace are judged before any field or dialog sees
  // their Enter, wherever the focus is. A scan no person types goes to the
  // sale from the till and the windows of ringing it up (taken back out of
  // any field it went through, a figure's whole run of keys with it), and
  // from any other window to nothing; keys a person may have typed into the
  // sale's field are a product's own code if one has it, else the person's
  // search; anywhere else they stay, and their Enter waits for the
  // cashier's word while they could still be a code.
  useEffect(() => {
    const release = claimKeyboard();
    const detector = new ScanDetector();
    function onKey(e: KeyboardEvent) {
      // Every open window closes on Escape; with the help over one, only the help does.
      if (e.key === 'Escape' && help.current.over) {
        e.stopImmediatePropagation();
        help.current.show(false);
        return;
      }
      if (e.isComposing || e.ctrlKey || e.metaKey || e.altKey) {
        detector.reset();
        return;
      }
      // What was held for a window goes in before anything typed after it.
      if (ahead.current && dialogRef.current) deliverRef.current();
      // Typing as a window opens, before it moved the focus in, goes to its
      // first field, and so does the Enter that ends it (past the search's own).
      const target = e.target instanceof HTMLElement ? e.target : null;
      const typing = e.key.length === 1 || e.key === 'Enter';
      if (dialogRef.current && typing && !target?.closest('[role="dialog"], [role="menu"], [role="listbox"]')) {
        const first = document.querySelector('[role="dialog"] [data-autofocus]');
        if (isField(first)) {
          first.focus();
          if (e.key === 'Enter') e.stopImmediatePropagation();
        }
      }
      // Keys typed outside any field go to the search.
      const active = document.activeElement;
      const into = isField(active) ? active : searchRef.current;
      const keys = detector.press(e.key, e.timeStamp, into, {
        repeat: e.repeat,
        mark: ahead.current?.text.length ?? 0,
      });
      if (keys !== undefined) {
        // Typing held for a lookup that came after the keys' first goes with them.
        const dropHeld = () => {
          if (ahead.current) ahead.current.text = ahead.current.text.slice(0, keys.mark);
        };
        const toSale = () => {
          dropHeld();
          const { code, figure, cleared } = keys;
          submitRef.current(code, figure ? { figure: { code, field: figure, cleared } } : 'scanned');
        };
        const open = dialogRef.current;
        const inSale = open === null || saleWindows.has(open.kind);
        const field = isField(active) && active !== searchRef.current ? active : null;
        let taken = true;
        if (inSale && field === null) {
          // The sale's own field. Keys a person may have typed while a lookup
          // or an opening window held them are a weight or that window's
          // first field, and go there as typed.
          const heldKeys = (ahead.current?.text.length ?? 0) > keys.mark;
          if (isScan(keys, null)) {
            keys.restore();
            toSale();
          } else if (heldKeys) taken = false;
          else {
            const takeBack = () => {
              keys.restore();
              dropHeld();
            };
            submitRef.current(keys.code, { takeBack });
          }
        } else {
          const chosen = (found: ScanResult, taken: Taken) =>
            addRef.current(found.product, found.presentation, null, taken);
          const sale = inSale ? { scanned: toSale, chosen } : undefined;
          taken = handleKeys(e, keys, { lookup: catalogApi.scan, counter: true, sale });
        }
        if (taken) {
          e.preventDefault();
          e.stopImmediatePropagation();
          return;
        }
      }
      // A weight typed right after its product's scan, before the product
      // is known, waits for it instead of landing in the search; so does
      // typing for a window that is still being drawn.
      const outside = target === searchRef.current || !isField(target);
      const opening = dialogRef.current !== null && !document.querySelector('[role="dialog"]');
      const held = ahead.current;
      if (outside && !held?.enter && ((pending.current > 0 && !dialogRef.current) || opening)) {
        if (/^[\d.,]$/.test(e.key) || (opening && e.key.length === 1)) {
          ahead.current = { text: (held?.text ?? '') + e.key, enter: false };
        } else if (e.key === 'Enter' && held?.text) held.enter = true;
        else return;
        e.preventDefault();
        e.stopImmediatePropagation();
        if (opening) deliverRef.current();
      }
    }
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      release();
    };
  }, [ahead, deliverRef, dialogRef, pending, searchRef, submitRef, addRef, help]);

  // While the counter is open every key reaches it: shortcuts run, and typing
  // outside a field goes to the search, so a scan needs no click first.
  useEffect(() => {
    function onKey(e: KeyboardEvent) {
      if (e.defaultPrevented) return;
      const combo = comboOf(e);
      if (dialogRef.current || extWindow.current) {
        const action = combo && !typesText(combo) ? actionFor(shortcuts, combo) : undefined;
        if (!action) return;
        // The counter's function keys never reach the browser (F5 would reload
        // and lose the sale); the help comes over the open window, which stays
        // as it was.
        e.preventDefault();
        if (action === 'videos' && dialogRef.current?.kind !== 'videos') help.current.show(true);
        return;
      }
      const inSearch = e.target === searchRef.current;
      if (combo) {
        const action = actionFor(shortcuts, combo);
        const searchIdle = inSearch && searchRef.current?.value === '';
        if (action && (!typesText(combo) || !editable(e.target) || searchIdle) && runRef.current(action)) {
          e.preventDefault();
          return;
        }
      }
      if (!interactive(e.target, e.key) && e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
        e.preventDefault();
        setQuery((q) => q + e.key);
        searchRef.current?.focus();
      }
    }
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [shortcuts, dialogRef, extWindow, runRef, searchRef, setQuery, help]);
}
