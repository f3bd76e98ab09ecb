import { Alert, Button, Group, Modal, Stack, Text } from '@mantine/core';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import type { Customer } from '../../api/customers';
import type { Sale } from '../../api/sales';
import { ApiError } from '../../api/request';
import { useLatest } from '../../components/useLatest';
import { formatMoney } from '../../format/units';
import type { CartLine } from './cart';
import { LostSaleAlert, RefusalAlert } from './CheckoutAlerts';
import { actionFor, comboOf } from './keys';
import { PaymentRows, usePaymentRows } from './PaymentRows';
import { SaleDone } from './SaleDone';
import { SaleNotes } from './SaleNotes';
import { useCheckout, type Allow } from './useCheckout';

interface Props {
  lines: CartLine[];
  total: number;
  customer: Customer | null;
  // The sale's id, its idempotency key at the server.
  saleId: string;
  split: boolean;
  shortcuts: Record<string, string>;
  // Products scanned meanwhile that still wait for their quantity.
  waiting: string[];
  onPickCustomer: () => void;
  // What changed in the sale under the cashier.
  notes: string[];
  // The server priced the sale otherwise: its products are read again.
  onStale: () => void;
  // The sale was recorded with these lines.
  onDone: (sold: CartLine[], sale: Sale) => void;
  // The server had recorded this sale already, as the sale of that id.
  onRecordedBefore: (recordedId: string) => void;
  onClose: () => void;
  // A key typed while the recorded sale is shown: the next sale's first scan.
  onTypeAhead: (key: string) => void;
  // Another window (the help) is over this one and has the keyboard.
  covered: boolean;
}

export function PayDialog({
  lines,
  total,
  customer,
  saleId,
  split,
  shortcuts,
  waiting,
  notes,
  onStale,
  onPickCustomer,
  onDone,
  onRecordedBefore,
  onClose,
  onTypeAhead,
  covered,
}: Props) {
  const [allow, setAllow] = useState<Allow>({ shortage: false, overLimit: false });
  const form = usePaymentRows(total, customer, split);
  const { payment, check, ready, addLine, cycle, tenderedRef, submitRef } = form;
  const { done, lost, record, send } = useCheckout(lines, customer, payment, saleId, onDone, onRecordedBefore);
  const sale = done?.sale;

  // A scanned product still without its quantity belongs in this sale.
  // Charging again after a lost answer is safe: the sale's key makes the
  // server give back the sale it may have recorded.
  const blocked = record.isPending || waiting.length > 0;

  function submit(e?: FormEvent) {
    e?.preventDefault();
    if (ready && !blocked) send(allow);
  }

  // The till's keys work wherever the focus is in here: another payment
  // line, the next method, the cash handed over, charge. Once the sale is
  // recorded, Enter closes and typing starts the next sale.
  const keys = useLatest((e: KeyboardEvent) => {
    if (e.defaultPrevented || e.isComposing || covered) return;
    const target = e.target instanceof HTMLElement ? e.target : null;
    if (sale) {
      if (e.key === 'Enter' && !target?.closest('button, a, [role="menuitem"]')) onClose();
      else if (e.key.length === 1 && e.key !== ' ' && !e.ctrlKey && !e.metaKey && !e.altKey) onTypeAhead(e.key);
      else return;
      e.preventDefault();
      return;
    }
    const combo = comboOf(e);
    const action = combo && actionFor(shortcuts, combo);
    if (!action) return;
    if (action === 'pay-share') addLine();
    else if (action === 'cycle-payment') cycle();
    else if (action === 'focus-paid') tenderedRef.current?.focus();
    else if (action === 'pay') submit();
    else return;
    e.preventDefault();
  });
  useEffect(() => {
    const listener = (e: KeyboardEvent) => keys.current(e);
    window.addEventListener('keydown', listener, true);
    return () => window.removeEventListener('keydown', listener, true);
  }, [keys]);

  const refusal = record.error instanceof ApiError && !lost ? record.error : null;
  const stale = useLatest(onStale);
  useEffect(() => {
    if (refusal?.code === 'payment-total-mismatch') stale.current();
  }, [refusal, stale]);
  // Bulk goods may be sold past their recorded stock; pieces never are.
  const retry =
    refusal?.code === 'insufficient-stock-bulk'
      ? { label: 'Vender de todos modos', opts: { ...allow, shortage: true } }
      : refusal?.code === 'credit-limit'
        ? { label: 'Pasar del límite', opts: { ...allow, overLimit: true } }
        : null;
  // The way past a refusal takes the keyboard, so Enter there sells anyway
  // instead of sending the refused sale again.
  const retryRef = useRef<HTMLButtonElement>(null);
  const retryLabel = retry?.label;
  useEffect(() => {
    if (retryLabel) retryRef.current?.focus();
  }, [retryLabel, record.error]);
  const why =
    refusal?.code === 'insufficient-stock'
      ? 'Lo que se vende por pieza no puede pasar de sus existencias: corrige la cantidad o registra primero la entrada en Almacén.'
      : undefined;

  // The recorded sale shows in the same window, which stays open: opening a
  // new one would cost the cashier a frame or two between Enter and the change.
  return (
    <Modal
      opened
      onClose={onClose}
      title={sale ? `Venta ${sale.folio} registrada` : 'Cobrar'}
      centered
      size={sale ? 'md' : 'lg'}
    >
      {sale ? (
        <SaleDone sale={sale} replayed={!!done?.replayed} onClose={onClose} />
      ) : (
        <form onSubmit={submit}>
          <Stack>
            <Group justify="space-between" align="baseline">
              <Text c="dimmed">Total a cobrar</Text>
              <Text ff="monospace" fz={28} fw={700}>
                {formatMoney(total)}
              </Text>
            </Group>
            <SaleNotes notes={notes} />
            <PaymentRows form={form} customer={customer} onPickCustomer={onPickCustomer} />
            {check.changeCents > 0 && ready && (
              <Group justify="space-between">
                <Text fw={600}>Cambio</Text>
                <Text ff="monospace" fz="xl" fw={700}>
                  {formatMoney(check.changeCents)}
                </Text>
              </Group>
            )}
            {check.error && check.error !== 'Falta cubrir el total.' && (
              <Text c="red" size="sm" role="status">
                {check.error}
              </Text>
            )}
            {waiting.length > 0 && (
              <Alert color="orange" role="status">
                Falta la cantidad de {waiting.join(', ')}: cierra el cobro para escribirla.
              </Alert>
            )}
            {lost && <LostSaleAlert lost={lost} />}
            {refusal && (
              <RefusalAlert
                refusal={refusal}
                why={why}
                retry={retry}
                retryRef={retryRef}
                onRetry={(opts) => {
                  setAllow(opts);
                  if (ready && !blocked) send(opts);
                }}
              />
            )}
            <Button
              ref={submitRef}
              type="submit"
              size="lg"
              disabled={!ready || blocked}
              loading={record.isPending || lost?.state === 'checking' || lost?.state === 'restoring'}
            >
              Cobrar {formatMoney(total)}
            </Button>
          </Stack>
        </form>
      )}
    </Modal>
  );
}
