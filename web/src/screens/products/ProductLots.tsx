import { Badge, Table } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { lotsApi, lotKeys } from '../../api/inventory';
import type { Product } from '../../api/products';
import { useShell } from '../../app/shellContext';
import { Loaded } from '../../components/Loaded';
import { RowLink } from '../../components/RowLink';
import { formatDate } from '../../format/dates';
import { formatQty } from '../../format/units';
import { TableCard } from '../../components/TableCard';

export function ProductLots({ product }: { product: Product }) {
  const { config } = useShell();
  const lots = useQuery({ queryKey: lotKeys.product(product.id), queryFn: () => lotsApi.ofProduct(product.id) });
  return (
    <Loaded query={lots} empty={(l) => (l?.length ? undefined : 'Este producto no tiene lotes.')}>
      {(rows) => (
        <TableCard aria-label="Lotes del producto">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Lote</Table.Th>
              <Table.Th>Caduca</Table.Th>
              <Table.Th ta="right">Queda</Table.Th>
              <Table.Th visibleFrom="sm">Proveedor</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {rows.map((l) => (
              <Table.Tr key={l.id}>
                <Table.Td>
                  <RowLink href={`~/lotes/${l.id}`}>{l.lotCode || 'Sin código'}</RowLink>{' '}
                  {l.expired && (
                    <Badge color="red" size="xs">
                      Caducado
                    </Badge>
                  )}
                </Table.Td>
                <Table.Td>{l.expiresAt ? formatDate(l.expiresAt, config.timezone) : 'No caduca'}</Table.Td>
                <Table.Td ta="right" ff="monospace">
                  {formatQty(l.remainingMilli, product.unit)} / {formatQty(l.qtyInMilli, product.unit)}
                </Table.Td>
                <Table.Td visibleFrom="sm">{l.providerName}</Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </TableCard>
      )}
    </Loaded>
  );
}
