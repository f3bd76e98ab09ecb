import { startTransition, useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { customersApi, type Customer } from '../../api/customers';
import { useLatest } from '../../components/useLatest';
import { cartReducer, type CartLine } from './cart';
import { freshen, readCatalog } from './freshen';
import { keepSale, keptSale, newSaleId } from './keptSale';
import { announceEnd, listenForEnds, type SaleEnd } from './saleTabs';

export type KeptSaleState = ReturnType<typeof useKeptSale>;

// The sale being rung up in this tab: its lines and customer, kept for the
// tab; checked against the server when it comes back and whenever the
// counter regains focus; and dropped here when another tab holding the same
// sale records or cancels it. `notes` says what changed under the cashier.
export function useKeptSale(userId: string) {
  const [kept] = useState(() => keptSale(userId));
  const [saleId, setSaleId] = useState(kept.id);
  const cart = useReducer(cartReducer, kept.lines);
  const customer = useState<Customer | null>(kept.customer);
  const [lines, dispatch] = cart;
  const [buyer, setBuyer] = customer;
  const [notes, setNotes] = useState<string[]>([]);
  // Another tab ended this sale: a payment window open for it closes.
  const [endedElsewhere, setEndedElsewhere] = useState(0);
  const latest = useLatest({ lines, saleId });
  // The sales ended here, whose news comes back from the other tabs' answers.
  const endedHere = useRef(new Set<string>());

  useEffect(() => keepSale(userId, { id: saleId, lines, customer: buyer }), [userId, saleId, lines, buyer]);

  const addNotes = useCallback(
    (more: string[]) => setNotes((now) => [...now, ...more.filter((n) => !now.includes(n))]),
    [],
  );

  // The products of the sale as the server has them now; one reading at a
  // time. Unreachable, the next focus tries again, and the server prices the
  // sale anyway.
  const checking = useRef<Promise<void> | null>(null);
  const recheck = useCallback(() => {
    if (!checking.current && latest.current.lines.length > 0) {
      checking.current = readCatalog(latest.current.lines)
        .then((catalog) => {
          addNotes(freshen(latest.current.lines, catalog).notes);
          dispatch({ type: 'catalog', catalog });
        })
        .catch(() => {})
        .finally(() => (checking.current = null));
    }
    return checking.current ?? Promise.resolve();
  }, [latest, dispatch, addNotes]);

  // A sale kept from before shows as the server has it now.
  useEffect(() => {
    if (kept.lines.length > 0) void recheck();
    const id = kept.customer?.id;
    if (!id) return;
    customersApi.get(id).then(
      (fresh) => setBuyer((c) => (c?.id === id ? fresh : c)),
      () => {}, // the kept figures stay; the sale is checked again when it is recorded
    );
  }, [kept, recheck, setBuyer]);

  useEffect(() => {
    const again = () => document.visibilityState === 'visible' && void recheck();
    window.addEventListener('focus', again);
    document.addEventListener('visibilitychange', again);
    return () => {
      window.removeEventListener('focus', again);
      document.removeEventListener('visibilitychange', again);
    };
  }, [recheck]);

  // Another tab ended this very sale: what it ended goes from here too; what
  // was added here since stays, as a sale of its own.
  useEffect(() => {
    const tabs = listenForEnds(userId, (end: SaleEnd) => {
      if (end.saleId !== latest.current.saleId || endedHere.current.has(end.saleId)) return;
      const left = cartReducer(latest.current.lines, { type: 'sold', lines: end.lines });
      dispatch({ type: 'sold', lines: end.lines });
      setBuyer(null);
      setSaleId(newSaleId());
      const what = end.how === 'sold' ? `La venta${end.folio ? ` ${end.folio}` : ''} se cobró` : 'La venta se canceló';
      setNotes([
        `${what} en otra pestaña y se quitó de esta${left.length > 0 ? '; queda lo que se agregó aquí después' : ''}.`,
      ]);
      setEndedElsewhere((n) => n + 1);
    });
    if (kept.lines.length > 0 || kept.customer) tabs.ask(kept.id);
    return tabs.close;
  }, [userId, kept, latest, dispatch, setBuyer]);

  // The sale ends here: recorded with the lines it took, or cancelled.
  const end = (how: SaleEnd['how'], ended: CartLine[], folio?: number) => {
    endedHere.current.add(saleId);
    announceEnd({ userId, saleId, how, lines: ended, folio });
    setNotes([]);
    startTransition(() => {
      setSaleId(newSaleId());
      dispatch(how === 'sold' ? { type: 'sold', lines: ended } : { type: 'clear' });
      setBuyer(null);
    });
  };

  return {
    cart,
    customer,
    notes,
    dismissNotes: () => setNotes([]),
    recheck,
    end,
    endedElsewhere,
  };
}
