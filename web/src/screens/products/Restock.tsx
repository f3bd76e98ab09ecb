import { Badge, Group, Paper, Stack, Table, Text, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { Suspense } from 'react';
import { productsApi, productKeys } from '../../api/products';
import { LinkButton, useSlotViews } from '../../extviews/slots';
import { Loaded } from '../../components/Loaded';
import { RowLink } from '../../components/RowLink';
import { formatQty } from '../../format/units';

// What to order, by provider: products at or under their minimum, with the
// amount that brings each back to its ideal stock.
export function Restock() {
  const groups = useQuery({ queryKey: productKeys.restock, queryFn: productsApi.restock });
  // An extension may serve the order itself (sending it, tracking it).
  const orderView = useSlotViews('link').find((s) => s.slotId === 'restock-order');
  return (
    <Loaded query={groups} empty={(g) => (g?.length ? undefined : 'Nada que reabastecer: todo está sobre su mínimo.')}>
      {(rows) => (
        <Stack>
          {rows.map((g) => (
            <Paper key={g.provider.id || 'none'} withBorder p="sm">
              <Group justify="space-between">
                <Title order={2} size="h4">
                  {g.provider.name || 'Sin proveedor'}
                </Title>
                {orderView && g.provider.id && (
                  <Suspense fallback={null}>
                    <LinkButton
                      slot={orderView}
                      params={{ providerId: g.provider.id }}
                      label={orderView.title === 'restock-order' ? orderView.extensionName : orderView.title}
                    />
                  </Suspense>
                )}
              </Group>
              {(g.provider.phone || g.provider.email) && (
                <Text size="sm" c="dimmed">
                  {[g.provider.phone, g.provider.email].filter(Boolean).join(' · ')}
                </Text>
              )}
              <div style={{ overflowX: 'auto' }}>
                <Table aria-label={`Pedido a ${g.provider.name}`} mt="xs">
                  <Table.Thead>
                    <Table.Tr>
                      <Table.Th>Producto</Table.Th>
                      <Table.Th ta="right">Hay</Table.Th>
                      <Table.Th ta="right" visibleFrom="sm">
                        Mínimo
                      </Table.Th>
                      <Table.Th ta="right">Pedir</Table.Th>
                    </Table.Tr>
                  </Table.Thead>
                  <Table.Tbody>
                    {g.items.map((i) => (
                      <Table.Tr key={i.id}>
                        <Table.Td>
                          <RowLink href={`/${i.id}`}>{i.name}</RowLink>{' '}
                          <Badge size="xs" color={i.status === 'out' ? 'red' : 'yellow'}>
                            {i.status === 'out' ? 'Agotado' : 'Bajo'}
                          </Badge>
                        </Table.Td>
                        <Table.Td ta="right" ff="monospace">
                          {formatQty(i.stockMilli, i.unit)}
                        </Table.Td>
                        <Table.Td ta="right" ff="monospace" visibleFrom="sm">
                          {formatQty(i.minStockMilli, i.unit)}
                        </Table.Td>
                        <Table.Td ta="right" ff="monospace">
                          {formatQty(i.suggestedMilli, i.unit)}
                          {i.suggestedPresentation && (
                            <Text size="xs" c="dimmed">
                              {i.suggestedPresentation.count} × {i.suggestedPresentation.name}
                            </Text>
                          )}
                        </Table.Td>
                      </Table.Tr>
                    ))}
                  </Table.Tbody>
                </Table>
              </div>
            </Paper>
          ))}
        </Stack>
      )}
    </Loaded>
  );
}
