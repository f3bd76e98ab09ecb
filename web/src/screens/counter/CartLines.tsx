import { ActionIcon, Button, Group, Paper, Table, Text, VisuallyHidden } from '@mantine/core';
import type { Dispatch } from 'react';
import { formatMoney, formatQty, isBulk } from '../../format/units';
import { lineQuantity, lineTotal, type CartAction, type CartLine } from './cart';
import classes from './Counter.module.css';

// The sale's lines, the selected one marked, each with its own buttons.
export function CartLines({
  lines,
  current,
  dispatch,
  onSelect,
  onQuantity,
}: {
  lines: CartLine[];
  current: CartLine | undefined;
  dispatch: Dispatch<CartAction>;
  onSelect: (index: number) => void;
  onQuantity: (line: CartLine) => void;
}) {
  return (
    <Paper withBorder className={classes.lines}>
      {lines.length === 0 ? (
        <Text c="dimmed" ta="center" p="xl">
          Escanea un producto o búscalo por nombre.
        </Text>
      ) : (
        <Table striped={false} highlightOnHover verticalSpacing={6} aria-label="Productos de la venta">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Producto</Table.Th>
              <Table.Th ta="right">Cantidad</Table.Th>
              <Table.Th ta="right" visibleFrom="sm">
                Precio
              </Table.Th>
              <Table.Th ta="right">Importe</Table.Th>
              <Table.Th w={1}>
                <VisuallyHidden>Acciones</VisuallyHidden>
              </Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {lines.map((line, i) => (
              <Table.Tr
                key={line.key}
                aria-selected={line === current}
                className={line === current ? classes.current : undefined}
                onClick={() => onSelect(i)}
              >
                <Table.Td className={classes.name}>
                  {line.product.name}
                  {line.presentation && (
                    <Text span c="dimmed">
                      {' '}
                      · {line.presentation.name}
                    </Text>
                  )}
                  <StockWarning line={line} />
                </Table.Td>
                <Table.Td ta="right" ff="monospace" style={{ whiteSpace: 'nowrap' }}>
                  <Button
                    variant="subtle"
                    size="compact-sm"
                    ff="monospace"
                    aria-label={`${quantityLabel(line)} de ${line.product.name}: cambiar la cantidad`}
                    onClick={() => onQuantity(line)}
                  >
                    {quantityLabel(line)}
                  </Button>
                </Table.Td>
                <Table.Td ta="right" ff="monospace" visibleFrom="sm">
                  {formatMoney(line.presentation?.priceCents ?? line.product.priceCents)}
                </Table.Td>
                <Table.Td ta="right" ff="monospace">
                  {formatMoney(lineTotal(line))}
                </Table.Td>
                <Table.Td>
                  <Group gap={2} wrap="nowrap">
                    <ActionIcon
                      variant="subtle"
                      aria-label={`Una menos de ${line.product.name}`}
                      disabled={line.amountCents !== undefined}
                      onClick={() => dispatch({ type: 'step', key: line.key, by: -1 })}
                    >
                      −
                    </ActionIcon>
                    <ActionIcon
                      variant="subtle"
                      aria-label={`Una más de ${line.product.name}`}
                      disabled={line.amountCents !== undefined}
                      onClick={() => dispatch({ type: 'step', key: line.key, by: 1 })}
                    >
                      +
                    </ActionIcon>
                    <ActionIcon
                      variant="subtle"
                      color="red"
                      aria-label={`Quitar ${line.product.name}`}
                      onClick={() => dispatch({ type: 'remove', key: line.key })}
                    >
                      ×
                    </ActionIcon>
                  </Group>
                </Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      )}
    </Paper>
  );
}

function quantityLabel(line: CartLine): string {
  return line.presentation ? `${line.count} ×` : formatQty(lineQuantity(line), line.product.unit);
}

// Said while ringing up, before the payment step refuses the sale.
export function StockWarning({ line }: { line: CartLine }) {
  const { product } = line;
  if (product.kind === 'kit' || lineQuantity(line) <= product.stockMilli) return null;
  const available = formatQty(Math.max(0, product.stockMilli), product.unit);
  return (
    <Text size="xs" c="var(--qv-warning-text)" role="status">
      {isBulk(product.unit)
        ? `Existencia registrada: ${available}. Se puede vender de todos modos al cobrar.`
        : `Solo hay ${available} en existencia.`}
    </Text>
  );
}
