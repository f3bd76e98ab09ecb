import { Kbd, Modal, Table } from '@mantine/core';
import { lazy, Suspense, type Dispatch, type SetStateAction } from 'react';
import type { CashSession } from '../../api/cash';
import type { Product } from '../../api/catalog';
import type { Customer } from '../../api/customers';
import type { Sale } from '../../api/sales';
import { cartTotal, type CartAction, type CartLine } from './cart';
import { actionLabels, comboLabel } from './keys';
import { PayDialog } from './PayDialog';
import { QuantityDialog } from './QuantityDialog';

// Dialogs beyond ringing up and paying load after the till is up, so its
// first load carries only what a sale needs.
export const loadDialogs = {
  account: () => import('./AccountDialog'),
  cash: () => import('./CashDialog'),
  customer: () => import('./CustomerDialog'),
  sales: () => import('./SalesDialog'),
};
const AccountDialog = lazy(() => loadDialogs.account().then((m) => ({ default: m.AccountDialog })));
const CashDialog = lazy(() => loadDialogs.cash().then((m) => ({ default: m.CashDialog })));
const CustomerDialog = lazy(() => loadDialogs.customer().then((m) => ({ default: m.CustomerDialog })));
const SalesDialog = lazy(() => loadDialogs.sales().then((m) => ({ default: m.SalesDialog })));
// Only on its key, so never ahead of the till's own code.
const HelpDialog = lazy(() => import('../help/HelpDialog'));

export type TillDialog =
  | { kind: 'pay'; split: boolean }
  | { kind: 'customer' }
  | { kind: 'quantity'; product: Product; line?: CartLine }
  | { kind: 'sales' }
  | { kind: 'cash' }
  | { kind: 'account'; tab: 'payment' | 'statement' }
  | { kind: 'keys' }
  | { kind: 'videos' };

export interface TillDialogsProps {
  dialog: TillDialog | null;
  session: CashSession;
  saleId: string;
  lines: CartLine[];
  dispatch: Dispatch<CartAction>;
  customer: Customer | null;
  setCustomer: Dispatch<SetStateAction<Customer | null>>;
  shortcuts: Record<string, string>;
  // Bulk goods scanned meanwhile, still to be weighed.
  waiting: string[];
  onSold: (sold: CartLine[], sale: Sale) => void;
  onRecordedBefore: (recordedId: string) => void;
  // What changed in the sale under the cashier, and a way to look again.
  notes: string[];
  onStale: () => void;
  open: (dialog: TillDialog) => void;
  onClose: () => void;
  onTypeAhead: (key: string) => void;
  // The help shown over the open window.
  helpOver: boolean;
  onHelpClosed: () => void;
}

// The till's open window, if any.
export function TillDialogs({
  dialog,
  session,
  saleId,
  lines,
  dispatch,
  customer,
  setCustomer,
  shortcuts,
  waiting,
  onSold,
  onRecordedBefore,
  notes,
  onStale,
  open,
  onClose,
  onTypeAhead,
  helpOver,
  onHelpClosed,
}: TillDialogsProps) {
  return (
    <Suspense fallback={null}>
      {dialog?.kind === 'pay' && (
        <PayDialog
          lines={lines}
          total={cartTotal(lines)}
          customer={customer}
          saleId={saleId}
          split={dialog.split}
          shortcuts={shortcuts}
          onPickCustomer={() => open({ kind: 'customer' })}
          waiting={waiting}
          notes={notes}
          onStale={onStale}
          onDone={onSold}
          onRecordedBefore={onRecordedBefore}
          onClose={onClose}
          onTypeAhead={onTypeAhead}
          covered={helpOver}
        />
      )}
      {dialog?.kind === 'customer' && (
        <CustomerDialog
          onPick={(c) => {
            setCustomer(c);
            onClose();
          }}
          onClose={onClose}
        />
      )}
      {dialog?.kind === 'quantity' && (
        <QuantityDialog
          key={dialog.product.id}
          product={dialog.product}
          line={dialog.line}
          onDone={(q) => {
            if (dialog.line) dispatch({ type: 'set', key: dialog.line.key, ...q });
            else dispatch({ type: 'add', product: dialog.product, ...q });
            onClose();
          }}
          onClose={onClose}
        />
      )}
      {dialog?.kind === 'sales' && <SalesDialog onClose={onClose} />}
      {dialog?.kind === 'keys' && <KeysDialog shortcuts={shortcuts} onClose={onClose} />}
      {dialog?.kind === 'videos' && <HelpDialog onClose={onClose} />}
      {dialog?.kind === 'cash' && <CashDialog session={session} onClose={onClose} />}
      {dialog?.kind === 'account' && customer && (
        <AccountDialog customer={customer} tab={dialog.tab} onChanged={setCustomer} onClose={onClose} />
      )}
      {/* Its own boundary: while its code loads, the window under it stays. */}
      {helpOver && (
        <Suspense fallback={null}>
          <HelpDialog onClose={onHelpClosed} />
        </Suspense>
      )}
    </Suspense>
  );
}

function KeysDialog({ shortcuts, onClose }: { shortcuts: Record<string, string>; onClose: () => void }) {
  return (
    <Modal opened onClose={onClose} title="Teclas de la caja">
      <Table aria-label="Teclas">
        <Table.Tbody>
          {Object.entries(actionLabels).map(([action, label]) => (
            <Table.Tr key={action}>
              <Table.Td>{label}</Table.Td>
              <Table.Td ta="right">{shortcuts[action] ? <Kbd>{comboLabel(shortcuts[action])}</Kbd> : '—'}</Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
    </Modal>
  );
}
