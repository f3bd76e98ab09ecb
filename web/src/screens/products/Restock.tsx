import { Badge, Paper, Stack, Table, Text, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { productsApi } from '../../api/products';
import { Loaded } from '../../components/Loaded';
import { RowLink } from '../../components/RowLink';
import { formatQty } from '../../format/units';

// What to order, by provider: products at or under their minimum, with the
// amount that brings each back to its ideal stock.
export function Restock() {
  const groups = useQuery({ queryKey: ['products', 'restock'], queryFn: productsApi.restock });
  return (
    <Loaded query={groups} empty={(g) => (g?.length ? undefined : 'Nada que reabastecer: todo está sobre su mínimo.')}>
      {(rows) => (
        <Stack>
          {rows.map((g) => (
            <Paper key={g.provider.id || 'none'} withBorder p="sm">
              <Title order={2} size="h4">
                {g.provider.name || 'Sin proveedor'}
              </Title>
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
