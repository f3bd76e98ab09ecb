import { Badge, Table } from '@mantine/core';
import { RowLink } from '../../components/RowLink';
import { TableCard } from '../../components/TableCard';

// A lot as the lots table shows it, its texts already formatted by the screen.
export interface LotRow {
  id: string;
  href: string;
  lotCode: string;
  expires: string;
  expired: boolean;
  quantity: string;
  providerName: string;
  product?: { name: string; href: string };
}

// The one table of lots: the expiring ones across products, and one product's.
export function LotsTable({ label, rows, withProduct }: { label: string; rows: LotRow[]; withProduct?: boolean }) {
  return (
    <TableCard aria-label={label}>
      <Table.Thead>
        <Table.Tr>
          {withProduct && <Table.Th>Producto</Table.Th>}
          <Table.Th>Lote</Table.Th>
          <Table.Th>Caduca</Table.Th>
          <Table.Th ta="right">Queda</Table.Th>
          <Table.Th visibleFrom="sm">Proveedor</Table.Th>
        </Table.Tr>
      </Table.Thead>
      <Table.Tbody>
        {rows.map((l) => (
          <Table.Tr key={l.id}>
            {withProduct && (
              <Table.Td>{l.product && <RowLink href={l.product.href}>{l.product.name}</RowLink>}</Table.Td>
            )}
            <Table.Td>
              <RowLink href={l.href}>{l.lotCode || 'Sin código'}</RowLink>
            </Table.Td>
            <Table.Td>
              {l.expires}{' '}
              {l.expired && (
                <Badge color="red" size="xs">
                  Caducado
                </Badge>
              )}
            </Table.Td>
            <Table.Td ta="right" ff="monospace">
              {l.quantity}
            </Table.Td>
            <Table.Td visibleFrom="sm">{l.providerName}</Table.Td>
          </Table.Tr>
        ))}
      </Table.Tbody>
    </TableCard>
  );
}
