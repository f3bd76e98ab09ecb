import '../../components/panelSheets';
import { Anchor, Group, Paper, SegmentedControl, SimpleGrid, Stack, Table, Text, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { Link, Route, Switch as Routes } from 'wouter';
import { lotsApi, lotKeys } from '../../api/inventory';
import { useShell } from '../../app/shellContext';
import { Loaded } from '../../components/Loaded';
import { dayOf, formatDateTime } from '../../format/dates';
import { formatQty } from '../../format/units';
import { moveKindLabels } from '../../components/stockText';
import { TableCard } from '../../components/TableCard';
import { LotsTable } from './LotsTable';

export default function Lots() {
  return (
    <Routes>
      <Route path="/:id">{(params) => <LotLedgerView id={params.id} />}</Route>
      <Route>
        <Expiring />
      </Route>
    </Routes>
  );
}

const windows = ['7', '30', '90'];

// Lots that expire soon (or already did) and still hold stock.
function Expiring() {
  const { config } = useShell();
  const [days, setDays] = useState('30');
  const lots = useQuery({ queryKey: lotKeys.expiring(days), queryFn: () => lotsApi.expiring(Number(days)) });
  return (
    <Stack>
      <Title order={1} size="h2">
        Lotes
      </Title>
      <Group>
        <Text size="sm">Caducan en los próximos</Text>
        <SegmentedControl
          data={windows.map((d) => ({ value: d, label: `${d} días` }))}
          value={days}
          onChange={setDays}
          aria-label="Días"
        />
      </Group>
      <Loaded query={lots} empty={(l) => (l?.length ? undefined : 'Ningún lote caduca en esos días.')}>
        {(rows) => (
          <LotsTable
            label="Lotes por caducar"
            withProduct
            rows={rows.map((l) => ({
              id: l.lotId,
              href: `/${l.lotId}`,
              lotCode: l.lotCode,
              expires: dayOf(l.expiresAt, config.timezone),
              expired: l.expired,
              quantity: formatQty(l.remainingMilli, l.unit),
              providerName: l.providerName,
              product: { name: l.productName, href: `~/almacen/${l.productId}` },
            }))}
          />
        )}
      </Loaded>
    </Stack>
  );
}

function LotLedgerView({ id }: { id: string }) {
  const { config } = useShell();
  const ledger = useQuery({ queryKey: lotKeys.ledger(id), queryFn: () => lotsApi.ledger(id) });
  return (
    <Stack>
      <Anchor component={Link} href="/" size="sm">
        ← Lotes
      </Anchor>
      <Loaded query={ledger}>
        {({ lot, entries }) => (
          <Stack>
            <Title order={1} size="h2">
              Lote {lot.lotCode || 'sin código'} · {lot.productName}
            </Title>
            <SimpleGrid cols={{ base: 2, sm: 4 }} spacing="xs">
              {[
                ['Entró', formatQty(lot.qtyInMilli, lot.unit)],
                ['Queda', formatQty(lot.remainingMilli, lot.unit)],
                ['Caduca', lot.expiresAt ? dayOf(lot.expiresAt, config.timezone) : 'No caduca'],
                ['Proveedor', lot.providerName || '—'],
              ].map(([label, value]) => (
                <Paper key={label} withBorder p="xs">
                  <Text size="xs" c="dimmed">
                    {label}
                  </Text>
                  <Text fw={600}>{value}</Text>
                </Paper>
              ))}
            </SimpleGrid>
            <TableCard aria-label="Movimientos del lote">
              <Table.Thead>
                <Table.Tr>
                  <Table.Th>Fecha</Table.Th>
                  <Table.Th>Movimiento</Table.Th>
                  <Table.Th ta="right">Cantidad</Table.Th>
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {entries.map((e, i) => (
                  <Table.Tr key={`${e.movementId}-${i}`}>
                    <Table.Td>{formatDateTime(e.createdAt, config.timezone)}</Table.Td>
                    <Table.Td>
                      {moveKindLabels[e.kind] ?? (e.type === 'in' ? 'Entrada' : 'Salida')}
                      {e.saleFolio != null && ` #${e.saleFolio}`}
                    </Table.Td>
                    <Table.Td ta="right" ff="monospace">
                      {formatQty(e.type === 'in' ? e.quantityMilli : -e.quantityMilli, lot.unit)}
                      {e.returnedMilli > 0 && ` (devuelto ${formatQty(e.returnedMilli, lot.unit)})`}
                    </Table.Td>
                  </Table.Tr>
                ))}
              </Table.Tbody>
            </TableCard>
          </Stack>
        )}
      </Loaded>
    </Stack>
  );
}
