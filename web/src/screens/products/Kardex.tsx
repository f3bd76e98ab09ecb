import { Button, Group, Stack, Table, Text, TextInput } from '@mantine/core';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { Suspense, useState } from 'react';
import { LinkButton, useSlotViews } from '../../extviews/slots';
import { stockApi } from '../../api/inventory';
import { type Product, productKeys } from '../../api/products';
import { useShell } from '../../app/shellContext';
import { Loaded } from '../../components/Loaded';
import { formatDateTime } from '../../format/dates';
import { formatMoney, formatQty } from '../../format/units';
import { moveKindLabels } from '../../components/stockText';
import { TableCard } from '../../components/TableCard';

const shown = 200;

// A product's stock card: every move with the stock it left, newest first.
// Rows are added a block at a time, so a long history stays light.
export function Kardex({ product }: { product: Product }) {
  const { config } = useShell();
  // A move with a reference may open the extension view that explains it.
  const moveView = useSlotViews('link').find((s) => s.slotId === 'stock-move');
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [limit, setLimit] = useState(shown);
  const moves = useQuery({
    queryKey: productKeys.kardex(product.id, from, to),
    queryFn: () => stockApi.moves(product.id, from, to),
    placeholderData: keepPreviousData,
    staleTime: 0, // sales at the counter move stock without this page knowing
  });
  return (
    <Stack>
      <Group align="flex-end">
        <TextInput label="Desde" type="date" value={from} onChange={(e) => setFrom(e.currentTarget.value)} />
        <TextInput label="Hasta" type="date" value={to} onChange={(e) => setTo(e.currentTarget.value)} />
      </Group>
      <Loaded query={moves} empty={(m) => (m?.length ? undefined : 'No hay movimientos en esas fechas.')}>
        {(all) => {
          const rows = [...all].sort((a, b) => b.createdAt - a.createdAt).slice(0, limit);
          return (
            <Stack>
              <TableCard aria-label="Kardex" striped>
                <Table.Thead>
                  <Table.Tr>
                    <Table.Th>Fecha</Table.Th>
                    <Table.Th>Movimiento</Table.Th>
                    <Table.Th ta="right">Cantidad</Table.Th>
                    <Table.Th ta="right">Queda</Table.Th>
                    <Table.Th ta="right" visibleFrom="sm">
                      Costo
                    </Table.Th>
                    <Table.Th visibleFrom="md">Motivo</Table.Th>
                    <Table.Th visibleFrom="md">Usuario</Table.Th>
                  </Table.Tr>
                </Table.Thead>
                <Table.Tbody>
                  {rows.map((m) => (
                    <Table.Tr key={m.id}>
                      <Table.Td style={{ whiteSpace: 'nowrap' }}>
                        {formatDateTime(m.createdAt, config.timezone)}
                      </Table.Td>
                      <Table.Td>
                        {moveKindLabels[m.kind] ?? m.kind}
                        {m.saleFolio != null && ` #${m.saleFolio}`}
                        {moveView && m.refId && (
                          <Suspense fallback={null}>
                            {' '}
                            <LinkButton
                              slot={moveView}
                              params={{ moveKind: m.kind, refId: m.refId }}
                              label={moveView.title === 'stock-move' ? moveView.extensionName : moveView.title}
                            />
                          </Suspense>
                        )}
                      </Table.Td>
                      <Table.Td ta="right" ff="monospace" c={m.deltaMilli < 0 ? 'red' : undefined}>
                        {formatQty(m.deltaMilli, m.unit || product.unit)}
                      </Table.Td>
                      <Table.Td ta="right" ff="monospace">
                        {formatQty(m.stockAfterMilli, m.unit || product.unit)}
                      </Table.Td>
                      <Table.Td ta="right" ff="monospace" visibleFrom="sm">
                        {m.unitCostCents == null ? '—' : formatMoney(m.unitCostCents)}
                      </Table.Td>
                      <Table.Td visibleFrom="md">{m.reason}</Table.Td>
                      <Table.Td visibleFrom="md">{m.user || m.extensionId}</Table.Td>
                    </Table.Tr>
                  ))}
                </Table.Tbody>
              </TableCard>
              <Group justify="space-between">
                <Text size="sm" c="dimmed">
                  {rows.length} de {all.length} movimientos
                </Text>
                {all.length > rows.length && (
                  <Button variant="default" size="xs" onClick={() => setLimit(limit + shown)}>
                    Mostrar más
                  </Button>
                )}
              </Group>
            </Stack>
          );
        }}
      </Loaded>
    </Stack>
  );
}
