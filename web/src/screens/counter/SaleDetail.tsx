import { customerKeys } from '../../api/customers';
import { cashKeys } from '../../api/cash';
import { Alert, Button, Group, SegmentedControl, Stack, Table, Text, TextInput } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { salesApi, type ReturnItemInput, type Sale, type SaleItem, type SaleReturn, saleKeys } from '../../api/sales';
import { PrintMenu } from '../../components/PrintMenu';
import { Problem } from '../../components/Problem';
import { returnTicket, saleTicket } from '../../components/tickets';
import { ApiError } from '../../api/request';
import { formatMoney, formatQty, isBulk, readQty } from '../../format/units';
import { pending, pendingText, refundOf } from './returns';

// What is typed to return of a line, in its own measure, or why it cannot be.
function readReturn(item: SaleItem, typed: string | undefined): { amount?: number; error?: string } {
  const text = typed?.trim() ?? '';
  if (text === '') return {};
  let amount: number | undefined;
  if (item.presentationCount) {
    amount = /^\d+$/.test(text) ? Number(text) : undefined;
    if (!amount) return { error: 'Escribe un número entero de empaques.' };
  } else {
    const read = readQty(text);
    if (read.error) return { error: read.error };
    amount = read.milli;
    if (amount === undefined || amount <= 0) return { error: 'Escribe una cantidad mayor que cero.' };
    if (!isBulk(item.unit) && amount % 1000 !== 0) return { error: 'Se vende por pieza: solo cantidades enteras.' };
  }
  if (amount > pending(item)) return { error: pendingText(item) };
  return { amount };
}

export function SaleDetail({ sale, onBack }: { sale: Sale; onBack: () => void }) {
  const client = useQueryClient();
  const [amounts, setAmounts] = useState<Record<string, string>>({});
  const [refundKind, setRefundKind] = useState<'cash' | 'account'>(sale.customerId ? 'account' : 'cash');
  const [done, setDone] = useState<SaleReturn | null>(null);
  const returns = useQuery({ queryKey: saleKeys.returns(sale.id), queryFn: () => salesApi.returns(sale.id) });
  // Opened from the list, the keyboard goes to the first line that can still come back.
  const detail = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const root = detail.current;
    (root?.querySelector<HTMLElement>('input[aria-label^="Devolver de"]') ?? root?.querySelector('button'))?.focus();
  }, []);

  const readings = new Map(sale.items.map((item) => [item.id, readReturn(item, amounts[item.id])]));
  const items = sale.items.flatMap((item): ReturnItemInput[] => {
    const amount = readings.get(item.id)?.amount;
    if (amount === undefined) return [];
    if (item.presentationCount) return [{ saleItemId: item.id, presentationCount: amount }];
    return [{ saleItemId: item.id, quantityMilli: amount }];
  });
  const invalid = [...readings.values()].some((r) => r.error);
  const refund = sale.items.reduce((sum, item) => {
    const amount = readings.get(item.id)?.amount;
    return amount === undefined ? sum : sum + refundOf(item, amount);
  }, 0);

  const refresh = () => {
    void client.invalidateQueries({ queryKey: saleKeys.all });
    void client.invalidateQueries({ queryKey: cashKeys.all });
    void client.invalidateQueries({ queryKey: customerKeys.all });
  };
  const give = useMutation({
    mutationFn: () =>
      salesApi.returnItems(sale.id, {
        items,
        refundKind,
        customerId: refundKind === 'account' ? sale.customerId : undefined,
      }),
    onSuccess: (r) => {
      setDone(r);
      setAmounts({});
      refresh();
    },
    // Another return of the sale may have come first: the lines show what is left now.
    onError: (err) => err instanceof ApiError && err.code === 'return-exceeds-sold' && refresh(),
  });
  const voidSale = useMutation({
    mutationFn: () => salesApi.void(sale.id),
    onSuccess: () => {
      notifications.show({ message: `La venta ${sale.folio} quedó anulada.` });
      refresh();
      onBack();
    },
  });

  return (
    <Stack ref={detail}>
      <Group justify="space-between">
        <Button variant="subtle" size="compact-sm" onClick={onBack}>
          ← Ventas
        </Button>
        <PrintMenu
          label="Reimprimir ticket"
          title={`Venta ${sale.folio}`}
          rows={async () => saleTicket(await salesApi.receipt(sale.id, true))}
          onPrinter={(printerId) => salesApi.print(sale.id, printerId, true)}
        />
      </Group>
      {sale.customerName && <Text size="sm">Cliente: {sale.customerName}</Text>}
      <ReturnLines
        sale={sale}
        amounts={amounts}
        readings={readings}
        onChange={(id, text) => setAmounts({ ...amounts, [id]: text })}
      />
      {!sale.voidedAt && (
        <>
          <SegmentedControl
            value={refundKind}
            onChange={(v) => setRefundKind(v as 'cash' | 'account')}
            data={[
              { value: 'cash', label: 'En efectivo' },
              { value: 'account', label: 'A su cuenta', disabled: !sale.customerId },
            ]}
          />
          {give.isError &&
            (give.error instanceof ApiError && give.error.code === 'return-exceeds-sold' ? (
              <Alert color="red" role="alert">
                Otra devolución de esta venta se registró mientras tanto: revisa lo que queda por devolver.
              </Alert>
            ) : (
              <Problem error={give.error} />
            ))}
          {items.length > 0 && !invalid && (
            <Group justify="space-between">
              <Text>Se devuelven</Text>
              <Text ff="monospace" fw={700} data-testid="refund-total">
                {formatMoney(refund)}
              </Text>
            </Group>
          )}
          {voidSale.isError && <Problem error={voidSale.error} />}
          <Group justify="space-between">
            <Button
              color="red"
              variant="subtle"
              loading={voidSale.isPending}
              onClick={() => {
                if (window.confirm(`¿Anular la venta ${sale.folio}? Se devuelve todo lo pendiente.`)) voidSale.mutate();
              }}
            >
              Anular la venta
            </Button>
            <Button disabled={items.length === 0 || invalid} loading={give.isPending} onClick={() => give.mutate()}>
              Registrar devolución
            </Button>
          </Group>
        </>
      )}
      {done && <ReturnDone sale={sale} done={done} />}
      <SaleReturns sale={sale} returns={returns.data ?? []} />
    </Stack>
  );
}

type Reading = { amount?: number; error?: string };

// The sale's lines, each with what was sold and a field for what comes back.
function ReturnLines({
  sale,
  amounts,
  readings,
  onChange,
}: {
  sale: Sale;
  amounts: Record<string, string>;
  readings: Map<string, Reading>;
  onChange: (itemId: string, text: string) => void;
}) {
  return (
    <div style={{ overflowX: 'auto' }}>
      <Table aria-label="Renglones de la venta">
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Producto</Table.Th>
            <Table.Th ta="right">Vendido</Table.Th>
            <Table.Th ta="right" visibleFrom="xs">
              Importe
            </Table.Th>
            <Table.Th>Devolver</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {sale.items.map((item) => {
            const left = pending(item);
            return (
              <Table.Tr key={item.id}>
                <Table.Td>
                  {item.productName}
                  {item.presentationName && (
                    <Text span c="dimmed">
                      {' '}
                      · {item.presentationName}
                    </Text>
                  )}
                </Table.Td>
                <Table.Td ta="right" ff="monospace">
                  {item.presentationCount ? `${item.presentationCount} ×` : formatQty(item.quantityMilli, item.unit)}
                </Table.Td>
                <Table.Td ta="right" ff="monospace" visibleFrom="xs">
                  {formatMoney(item.subtotalCents)}
                </Table.Td>
                <Table.Td>
                  {left > 0 ? (
                    <TextInput
                      w={96}
                      size="xs"
                      inputMode="decimal"
                      aria-label={`Devolver de ${item.productName}`}
                      // The unit shows beside what was sold; here it would not fit on a phone.
                      placeholder={`máx. ${item.presentationCount ? left : formatQty(left, item.unit).split(' ')[0]}`}
                      value={amounts[item.id] ?? ''}
                      error={readings.get(item.id)?.error}
                      onChange={(e) => onChange(item.id, e.currentTarget.value)}
                    />
                  ) : (
                    <Text size="xs" c="dimmed">
                      Devuelto
                    </Text>
                  )}
                </Table.Td>
              </Table.Tr>
            );
          })}
        </Table.Tbody>
      </Table>
    </div>
  );
}

// A return just recorded: what it gave back and how, and its receipt.
function ReturnDone({ sale, done }: { sale: Sale; done: SaleReturn }) {
  // The button that recorded it turns disabled as the figures typed are
  // cleared, which would drop the keyboard: it goes on to the receipt.
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    box.current?.querySelector('button')?.focus();
  }, [done.id]);
  return (
    <Alert ref={box} color="green" title={`Devolución ${done.folio} registrada`}>
      <Stack gap={4}>
        <Text>
          Total devuelto <b>{formatMoney(done.totalCents)}</b>
          {done.cashCents > 0 && (
            <>
              {' '}
              · entregar en efectivo <b data-testid="refund-cash">{formatMoney(done.cashCents)}</b>
            </>
          )}
          {done.accountCents > 0 && <> · a la cuenta {formatMoney(done.accountCents)}</>}
        </Text>
        <Group>
          <PrintMenu
            size="xs"
            label="Imprimir comprobante"
            title={`Devolución ${done.folio}`}
            rows={async () => returnTicket(await salesApi.returnReceipt(sale.id, done.id, false))}
            onPrinter={(printerId) => salesApi.printReturn(sale.id, done.id, printerId, false)}
          />
        </Group>
      </Stack>
    </Alert>
  );
}

// The sale's earlier returns, each with its receipt.
function SaleReturns({ sale, returns }: { sale: Sale; returns: SaleReturn[] }) {
  if (returns.length === 0) return null;
  return (
    <Stack gap={4}>
      <Text fw={600} size="sm">
        Devoluciones
      </Text>
      {returns.map((r) => (
        <Group key={r.id} justify="space-between">
          <Text size="sm">
            Folio {r.folio} · {r.refundKind === 'account' ? 'a la cuenta' : 'efectivo'}
          </Text>
          <Group gap="xs">
            <Text ff="monospace" size="sm">
              {formatMoney(r.totalCents)}
            </Text>
            <PrintMenu
              size="compact-xs"
              label="Reimprimir"
              title={`Devolución ${r.folio}`}
              rows={async () => returnTicket(await salesApi.returnReceipt(sale.id, r.id, true))}
              onPrinter={(printerId) => salesApi.printReturn(sale.id, r.id, printerId, true)}
            />
          </Group>
        </Group>
      ))}
    </Stack>
  );
}
