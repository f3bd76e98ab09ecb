import { startTransition, useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { customersApi, type Customer } from '../../api/customers';
import { salesApi } from '../../api/sales';
import { useLatest } from '../../components/useLatest';
import { cartReducer, linesTakenBy, type CartLine } from './cart';
import { freshen, readCatalog } from './freshen';
import { keepSale, keptSale, newSaleId } from './keptSale';
import { announceEnd, listenForEnds, type SaleEnd } from './saleTabs';

export type KeptSaleState = ReturnType<typeof useKeptSale>;

// The sale being rung up in this tab: its lines and customer, kept for the
// tab; checked against the server when it comes back and whenever the
// counter regains focus; and dropped here when another tab holding the same
// sale records or cancels it, or the server says it was recorded already.
// `notes` says what changed under the cashier.
//
// The sale's id is its idempotency key at the server, so it names one sale
// from its first line to its end: a new id once it is recorded or
// cancelled, or emptied by hand. Changing the sale keeps the id, also after
// a refused charge (nothing was recorded under it) and after a lost answer,
// when the first try may have been recorded: the server then refuses the
// changed sale as recorded already instead of recording it twice.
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

  // A sale emptied by hand is over: what is rung up next is another sale.
  const started = lines.length > 0 || buyer !== null;
  const [wasStarted, setWasStarted] = useState(started);
  if (started !== wasStarted) {
    setWasStarted(started);
    if (!started) setSaleId(newSaleId());
  }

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

  // The sale ended outside this tab: what it ended goes from here; what was
  // added here since stays, as a sale of its own.
  const dropEnded = useCallback(
    (end: SaleEnd, what: string) => {
      const left = cartReducer(latest.current.lines, { type: 'sold', lines: end.lines });
      dispatch({ type: 'sold', lines: end.lines });
      setBuyer(null);
      setSaleId(newSaleId());
      setNotes([`${what}${left.length > 0 ? '; queda lo que se agregó aquí después' : ''}.`]);
      setEndedElsewhere((n) => n + 1);
    },
    [latest, dispatch, setBuyer],
  );

  useEffect(() => {
    const tabs = listenForEnds(userId, (end: SaleEnd) => {
      if (end.saleId !== latest.current.saleId || endedHere.current.has(end.saleId)) return;
      const what = end.how === 'sold' ? `La venta${end.folio ? ` ${end.folio}` : ''} se cobró` : 'La venta se canceló';
      dropEnded(end, `${what} en otra pestaña y se quitó de esta`);
    });
    if (kept.lines.length > 0 || kept.customer) tabs.ask(kept.id);
    return tabs.close;
  }, [userId, kept, latest, dropEnded]);

  // The server refused to charge this sale again: it recorded it already,
  // as sale `recordedId`, for a tab whose news cannot reach this one (closed
  // meanwhile) or for a try whose answer was lost. When the sales cannot be
  // read, the sale stays, and the next charge meets the same refusal.
  const recordedBefore = useCallback(
    async (recordedId: string) => {
      const saleId = latest.current.saleId;
      const recorded = (await salesApi.history()).find((s) => s.id === recordedId);
      if (!recorded || latest.current.saleId !== saleId || endedHere.current.has(saleId)) return;
      const end: SaleEnd = {
        userId,
        saleId,
        how: 'sold',
        lines: linesTakenBy(latest.current.lines, recorded),
        folio: recorded.folio,
      };
      endedHere.current.add(saleId);
      announceEnd(end);
      dropEnded(end, `La venta ${recorded.folio} ya se había cobrado y se quitó de esta pestaña`);
    },
    [userId, latest, dropEnded],
  );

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
    saleId,
    cart,
    customer,
    notes,
    dismissNotes: () => setNotes([]),
    recheck,
    end,
    recordedBefore,
    endedElsewhere,
  };
}
