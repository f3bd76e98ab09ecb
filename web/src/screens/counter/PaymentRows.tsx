import { Button, CloseButton, Group, Select } from '@mantine/core';
import { useRef, useState } from 'react';
import type { Customer } from '../../api/customers';
import { paymentLabel, type PaymentMethod } from '../../api/sales';
import { MoneyInput } from '../../components/MoneyInput';
import { maxPaymentLines, readPayments, type TypedPayment } from './payments';

type Row = TypedPayment;

export type PaymentForm = ReturnType<typeof usePaymentRows>;

// The ways the customer pays, as typed, and what they come to against the total.
export function usePaymentRows(total: number, customer: Customer | null, split: boolean) {
  const walletCents = customer ? Math.max(0, -customer.balanceCents) : 0;
  const creditAllowed =
    !!customer && !customer.archivedAt && (customer.creditLimitCents === null || (customer.availableCents ?? 0) > 0);
  const methods: PaymentMethod[] = [
    'cash',
    'card',
    'transfer',
    ...(walletCents > 0 ? (['wallet'] as const) : []),
    ...(creditAllowed ? (['credit'] as const) : []),
  ];
  const blank = (method: PaymentMethod): Row => ({ method, text: '', tendered: '' });
  const [rows, setRows] = useState<Row[]>(() => (split ? [blank('cash'), blank('card')] : [blank('cash')]));
  const tenderedRef = useRef<HTMLInputElement>(null);
  const submitRef = useRef<HTMLButtonElement>(null);

  const { payment, check, errors, ready } = readPayments(
    rows,
    total,
    customer ? { walletCents, creditAllowed } : undefined,
  );
  const update = (i: number, patch: Partial<Row>) => setRows(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  const unused = methods.filter((m) => !rows.some((r) => r.method === m));
  const addLine = () => {
    if (rows.length < maxPaymentLines && unused.length > 0) setRows([...rows, blank(unused[0])]);
  };
  const cycle = () => {
    if (rows.length !== 1) return;
    const next = methods[(methods.indexOf(rows[0].method) + 1) % methods.length];
    update(0, { method: next, tendered: '' });
    // The field the new method needs, so Enter still charges.
    requestAnimationFrame(() => (next === 'cash' ? tenderedRef.current : submitRef.current)?.focus());
  };

  return {
    rows,
    setRows,
    methods,
    payment,
    check,
    errors,
    ready,
    update,
    unused,
    addLine,
    cycle,
    tenderedRef,
    submitRef,
  };
}

// One line per way of paying: its method, amount and, in cash, what was handed over.
export function PaymentRows({
  form,
  customer,
  onPickCustomer,
}: {
  form: PaymentForm;
  customer: Customer | null;
  onPickCustomer: () => void;
}) {
  const { rows, setRows, methods, payment, errors, update, unused, addLine, tenderedRef } = form;
  return (
    <>
      {rows.map((row, i) => (
        // Tops aligned: an error under one field pushes none of them up.
        <Group key={i} align="flex-start" wrap="nowrap" gap="xs">
          <Select
            label={i === 0 ? 'Forma de pago' : undefined}
            aria-label={`Forma de pago ${i + 1}`}
            w={{ base: 112, sm: 160 }}
            allowDeselect={false}
            data={methods
              .filter((m) => m === row.method || !rows.some((r) => r.method === m))
              .map((m) => ({ value: m, label: paymentLabel(m) }))}
            value={row.method}
            onChange={(v) => v && update(i, { method: v as PaymentMethod, tendered: '' })}
          />
          {i === 0 ? (
            <MoneyInput
              label="Importe"
              aria-label={`Importe ${i + 1}`}
              readOnly
              value={(payment[0].amountCents / 100).toFixed(2)}
              onChange={() => {}}
              style={{ flex: 1 }}
            />
          ) : (
            <MoneyInput
              aria-label={`Importe ${i + 1}`}
              value={row.text}
              error={errors[i].amount}
              autoFocus
              data-autofocus={i === 1 || undefined}
              onChange={(text) => update(i, { text })}
              style={{ flex: 1 }}
            />
          )}
          {row.method === 'cash' && (
            <MoneyInput
              ref={tenderedRef}
              label={i === 0 ? 'Recibido' : undefined}
              aria-label="Efectivo recibido"
              data-autofocus={(i === 0 && rows.length === 1) || undefined}
              value={row.tendered}
              error={errors[i].tendered}
              onChange={(tendered) => update(i, { tendered })}
              style={{ flex: 1 }}
            />
          )}
          {i > 0 && (
            <CloseButton
              mt={4} // centred on the field beside it, whatever error shows under that
              aria-label={`Quitar el pago ${i + 1}`}
              onClick={() => setRows(rows.filter((_, j) => j !== i))}
            />
          )}
        </Group>
      ))}
      <Group justify="space-between">
        <Button
          variant="subtle"
          size="compact-sm"
          onClick={addLine}
          disabled={rows.length >= maxPaymentLines || unused.length === 0}
        >
          Agregar otra forma de pago
        </Button>
        {!customer && (
          <Button variant="subtle" size="compact-sm" onClick={onPickCustomer}>
            Crédito o saldo: elegir cliente
          </Button>
        )}
      </Group>
    </>
  );
}
