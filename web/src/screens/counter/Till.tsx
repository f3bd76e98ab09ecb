import { lazy, Suspense, useEffect, useRef, useState } from 'react';
import type { CashSession } from '../../api/cash';
import { useShortcuts } from '../../api/session';
import { useLatest } from '../../components/useLatest';
import { CartLines } from './CartLines';
import classes from './Counter.module.css';
import { CustomerCard } from './CustomerCard';
import { effectiveShortcuts } from './keys';
import { TillActions } from './TillActions';
import { loadDialogs, TillDialogs, type TillDialog } from './TillDialogs';
import { TillSearch } from './TillSearch';
import { SaleNotes } from './SaleNotes';
import { TillTotal } from './TillTotal';
import type { KeptSaleState } from './useKeptSale';
import { useScanQueue } from './useScanQueue';
import { useTillKeys } from './useTillKeys';

// Extensions' commands come after the till is up.
const CommandBar = lazy(() => import('../../extviews/CommandBar'));

// The counter's till: the search, the sale's lines, who it is for, its
// total and actions, and the window open over them.
export function Till({ session, sale }: { session: CashSession; sale: KeptSaleState }) {
  const {
    cart: [lines, dispatch],
    customer: [customer, setCustomer],
  } = sale;
  const [selected, setSelected] = useState(() => Math.max(0, lines.length - 1));
  const [dialog, setDialog] = useState<TillDialog | null>(null);
  // The help opened over another window, which stays open under it.
  const [helpOver, setHelpOver] = useState(false);
  // Also written ahead of the state when a window is known to be coming.
  const dialogRef = useLatest(dialog);
  // The payment window shows the sale it recorded, until it closes.
  const saleShown = useRef(false);
  useEffect(() => {
    saleShown.current = false;
  }, [dialog]);
  const extRun = useRef<((action: string) => boolean) | null>(null);
  const extWindow = useRef(false);
  const tillWindow = { dialog, dialogRef, setDialog, saleShown };
  const scan = useScanQueue(dispatch, tillWindow);

  const own = useShortcuts();
  const shortcuts = effectiveShortcuts(own.data?.shortcuts);
  const current = lines[Math.min(selected, lines.length - 1)];

  // A line added or removed moves the selection to the last line.
  const [count, setCount] = useState(lines.length);
  if (count !== lines.length) {
    setCount(lines.length);
    setSelected(Math.max(0, lines.length - 1));
  }

  // The other dialogs' code comes once the first scan is in, or the till has
  // stood idle a while, so it never queues ahead of that scan on a slow link.
  // So do the extensions' commands.
  const started = lines.length > 0;
  const [extras, setExtras] = useState(false);
  useEffect(() => {
    const later = setTimeout(
      () => {
        Object.values(loadDialogs).forEach((fetch) => void fetch());
        setExtras(true);
      },
      started ? 0 : 5000,
    );
    return () => clearTimeout(later);
  }, [started]);

  useTillKeys({
    shortcuts,
    scan,
    window: tillWindow,
    lines,
    current,
    customer,
    dispatch,
    setSelected,
    extRun,
    extWindow,
    helpOver,
    setHelpOver,
  });

  // Another tab recorded or cancelled this sale: its payment window has nothing left to charge.
  const ended = sale.endedElsewhere;
  useEffect(() => {
    if (ended > 0) setDialog((d) => (d?.kind === 'pay' && !saleShown.current ? null : d));
  }, [ended]);

  const closeDialog = () => {
    setDialog(null);
    requestAnimationFrame(() => scan.searchRef.current?.focus());
  };

  return (
    <div className={classes.till}>
      <section className={classes.main} aria-label="Venta">
        <TillSearch scan={scan} hint={shortcuts['focus-search']} />
        <SaleNotes notes={sale.notes} onClose={sale.dismissNotes} />
        <CartLines
          lines={lines}
          current={current}
          dispatch={dispatch}
          onSelect={setSelected}
          onQuantity={(line) => setDialog({ kind: 'quantity', product: line.product, line })}
        />
      </section>

      <aside className={classes.side} aria-label="Cobro">
        <CustomerCard
          customer={customer}
          onClear={() => setCustomer(null)}
          onChoose={() => setDialog({ kind: 'customer' })}
        />
        <TillTotal lines={lines} shortcuts={shortcuts} onPay={() => setDialog({ kind: 'pay', split: false })} />

        {extras && (
          <Suspense fallback={null}>
            <CommandBar
              lines={lines}
              dispatch={dispatch}
              customer={customer}
              setCustomer={setCustomer}
              register={(run) => (extRun.current = run)}
              onWindow={(open) => (extWindow.current = open)}
            />
          </Suspense>
        )}

        <TillActions
          started={started}
          customer={customer}
          shortcuts={shortcuts}
          open={setDialog}
          onCancel={() => sale.end('cancelled', lines)}
        />
      </aside>

      <TillDialogs
        dialog={dialog}
        session={session}
        saleId={sale.saleId}
        lines={lines}
        dispatch={dispatch}
        customer={customer}
        setCustomer={setCustomer}
        shortcuts={shortcuts}
        waiting={scan.asks.map((a) => a.name)}
        notes={sale.notes}
        onStale={() => void sale.recheck()}
        onSold={(sold, recorded) => {
          saleShown.current = true;
          // The recorded sale shows first; the till behind it follows.
          sale.end('sold', sold, recorded.folio);
        }}
        // Unread, the refusal stays on screen and the next charge meets it again.
        onRecordedBefore={(recordedId) => void sale.recordedBefore(recordedId).catch(() => {})}
        open={setDialog}
        onClose={closeDialog}
        onTypeAhead={scan.typeAhead}
        helpOver={helpOver}
        onHelpClosed={() => setHelpOver(false)}
      />
    </div>
  );
}
