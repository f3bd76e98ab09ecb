import { Alert, Button, Group, Stack, Text } from '@mantine/core';
import { useEffect, useRef } from 'react';
import { paymentLabel, salesApi, type Sale } from '../../api/sales';
import { PrintMenu } from '../../components/PrintMenu';
import { saleTicket } from '../../components/tickets';
import { formatMoney } from '../../format/units';

// The sale as recorded, with the change to hand back. `replayed`: an
// earlier try had recorded it, whose answer never arrived or that another
// tab sent.
export function SaleDone({ sale, replayed, onClose }: { sale: Sale; replayed?: boolean; onClose: () => void }) {
  const next = useRef<HTMLButtonElement>(null);
  useEffect(() => next.current?.focus(), []);
  const cashLine = sale.payments.find((p) => p.method === 'cash');
  const change = cashLine && cashLine.tenderedCents > 0 ? cashLine.tenderedCents - cashLine.amountCents : 0;
  return (
    <Stack>
      {replayed && (
        <Alert color="orange" role="status" title="Ya estaba registrada">
          Esta venta ya se había registrado con el folio {sale.folio}: no se registró otra vez.
        </Alert>
      )}
      <Group justify="space-between">
        <Text>Total</Text>
        <Text ff="monospace" fw={700}>
          {formatMoney(sale.totalCents)}
        </Text>
      </Group>
      {sale.payments.map((p) => (
        <Group key={p.method} justify="space-between">
          <Text>{paymentLabel(p.method)}</Text>
          <Text ff="monospace">{formatMoney(p.amountCents)}</Text>
        </Group>
      ))}
      {change > 0 && (
        <Alert color="green" title="Cambio">
          <Text ff="monospace" fz="xl" fw={700} data-testid="change">
            {formatMoney(change)}
          </Text>
        </Alert>
      )}
      {sale.lotWarnings?.map((w) => (
        <Alert key={`${w.productName}${w.lotCode}`} color="orange">
          {w.productName}: se vendió del lote {w.lotCode}, que ya caducó.
        </Alert>
      ))}
      <Group justify="flex-end">
        <PrintMenu
          label="Imprimir ticket"
          title={`Venta ${sale.folio}`}
          rows={async () => saleTicket(await salesApi.receipt(sale.id, false))}
          onPrinter={(printerId) => salesApi.print(sale.id, printerId, false)}
        />
        <Button ref={next} onClick={onClose}>
          Nueva venta
        </Button>
      </Group>
      <Text size="xs" c="dimmed" ta="right">
        Enter o el siguiente escaneo empiezan otra venta.
      </Text>
    </Stack>
  );
}
