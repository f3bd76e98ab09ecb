import { Button, Group, Stack, Table, Text, TextInput } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { customersApi, type Customer, customerKeys } from '../api/customers';
import { saveFile } from '../api/request';
import { useShell } from '../app/shellContext';
import { formatDateTime } from '../format/dates';
import { formatMoney } from '../format/units';
import { PrintMenu } from './PrintMenu';
import { Loading, messageOf, Problem } from './Problem';
import { ledgerLabel, paymentTicket, statementTicket } from './tickets';

// A customer's account statement over a range of days (either end open).
export function Statement({ customer, csv = false }: { customer: Customer; csv?: boolean }) {
  const { config } = useShell();
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const statement = useQuery({
    queryKey: customerKeys.statement(customer.id, from, to),
    queryFn: () => customersApi.statement(customer.id, from, to),
  });
  const dateOf = (ms: number) => formatDateTime(ms, config.timezone);

  async function downloadCsv() {
    try {
      saveFile(await customersApi.statementCsv(customer.id, from, to));
    } catch (err) {
      notifications.show({ color: 'red', title: 'No se pudo descargar', message: messageOf(err) });
    }
  }

  return (
    <Stack>
      <Group align="flex-end" wrap="wrap">
        <TextInput type="date" label="Desde" value={from} onChange={(e) => setFrom(e.currentTarget.value)} />
        <TextInput type="date" label="Hasta" value={to} onChange={(e) => setTo(e.currentTarget.value)} />
        <PrintMenu
          title={`Estado de cuenta ${customer.name}`}
          rows={async () => statementTicket(await customersApi.statement(customer.id, from, to), dateOf)}
          onPrinter={(printerId) => customersApi.printStatement(customer.id, printerId, from, to)}
        />
        {csv && (
          <Button variant="default" onClick={downloadCsv}>
            Descargar CSV
          </Button>
        )}
      </Group>
      {statement.isPending ? (
        <Loading />
      ) : statement.isError ? (
        <Problem error={statement.error} retry={() => statement.refetch()} />
      ) : (
        <div style={{ overflowX: 'auto' }}>
          <Table aria-label="Movimientos de la cuenta">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Fecha</Table.Th>
                <Table.Th>Concepto</Table.Th>
                <Table.Th ta="right">Importe</Table.Th>
                <Table.Th ta="right">Saldo</Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              <Table.Tr>
                <Table.Td colSpan={3}>Saldo inicial</Table.Td>
                <Table.Td ta="right" ff="monospace">
                  {formatMoney(statement.data.openingCents)}
                </Table.Td>
              </Table.Tr>
              {statement.data.entries.map((e) => (
                <Table.Tr key={e.id}>
                  <Table.Td style={{ whiteSpace: 'nowrap' }}>{dateOf(e.createdAt)}</Table.Td>
                  <Table.Td>
                    <Group gap="xs" wrap="nowrap">
                      <span>
                        {ledgerLabel(e.kind)}
                        {e.saleFolio ? ` · venta ${e.saleFolio}` : ''}
                      </span>
                      {e.kind === 'payment' && (
                        <PrintMenu
                          size="compact-xs"
                          label="Recibo"
                          title="Abono"
                          rows={async () => paymentTicket(await customersApi.paymentReceipt(e.id, true))}
                          onPrinter={(printerId) => customersApi.printPayment(e.id, printerId, true)}
                        />
                      )}
                    </Group>
                    {e.note ? (
                      <Text size="xs" c="dimmed">
                        {e.note}
                      </Text>
                    ) : null}
                  </Table.Td>
                  <Table.Td ta="right" ff="monospace">
                    {formatMoney(e.amountCents)}
                  </Table.Td>
                  <Table.Td ta="right" ff="monospace">
                    {formatMoney(e.balanceAfterCents)}
                  </Table.Td>
                </Table.Tr>
              ))}
              <Table.Tr>
                <Table.Td colSpan={3} fw={700}>
                  Saldo final
                </Table.Td>
                <Table.Td ta="right" ff="monospace" fw={700}>
                  {formatMoney(statement.data.closingCents)}
                </Table.Td>
              </Table.Tr>
            </Table.Tbody>
          </Table>
        </div>
      )}
    </Stack>
  );
}
