import { cashKeys } from '../api/cash';
import { Alert, Button, Group, SegmentedControl, Stack, Text, TextInput } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { customersApi, type Customer, type PaymentResult, customerKeys } from '../api/customers';
import { formatMoney } from '../format/units';
import { MoneyInput } from './MoneyInput';
import { PrintMenu } from './PrintMenu';
import { Problem } from './Problem';
import { paymentTicket } from './tickets';

// A payment (abono) towards what the customer owes, and its receipt.
export function CustomerPayment({ customer, onPaid }: { customer: Customer; onPaid?: (c: Customer) => void }) {
  const client = useQueryClient();
  const [text, setText] = useState('');
  const [cents, setCents] = useState<number | undefined>();
  const [method, setMethod] = useState('cash');
  const [note, setNote] = useState('');
  const [paid, setPaid] = useState<PaymentResult | null>(null);
  const pay = useMutation({
    mutationFn: () => customersApi.pay(customer.id, cents ?? 0, method, note.trim()),
    onSuccess: (result) => {
      setPaid(result);
      setText('');
      setCents(undefined);
      setNote('');
      onPaid?.(result.customer);
      void client.invalidateQueries({ queryKey: customerKeys.all });
      void client.invalidateQueries({ queryKey: cashKeys.all });
    },
  });
  const ready = cents !== undefined && cents > 0;
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (ready && !pay.isPending) pay.mutate();
  };

  return (
    <Stack>
      <Text>
        {customer.balanceCents > 0 ? (
          <>
            Debe <b>{formatMoney(customer.balanceCents)}</b>
          </>
        ) : (
          'No tiene saldo pendiente.'
        )}
      </Text>
      <form onSubmit={submit}>
        <Stack>
          <MoneyInput
            label="Importe del abono"
            data-autofocus
            value={text}
            onChange={(t, c) => (setText(t), setCents(c))}
          />
          <SegmentedControl
            value={method}
            onChange={setMethod}
            data={[
              { value: 'cash', label: 'Efectivo' },
              { value: 'card', label: 'Tarjeta' },
              { value: 'transfer', label: 'Transferencia' },
            ]}
          />
          <TextInput label="Nota" value={note} onChange={(e) => setNote(e.currentTarget.value)} />
          {pay.isError && <Problem error={pay.error} />}
          <Button type="submit" disabled={!ready} loading={pay.isPending}>
            Registrar abono
          </Button>
        </Stack>
      </form>
      {paid && (
        <Alert color="green" title="Abono registrado">
          <Group justify="space-between">
            <Text>
              Saldo nuevo <b>{formatMoney(paid.receipt.newBalanceCents)}</b>
            </Text>
            <PrintMenu
              size="xs"
              label="Imprimir recibo"
              title="Abono"
              rows={async () => paymentTicket(paid.receipt)}
              onPrinter={(printerId) => customersApi.printPayment(paid.entry.id, printerId, false)}
            />
          </Group>
        </Alert>
      )}
    </Stack>
  );
}
