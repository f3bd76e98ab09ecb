import { Button, Group, Paper, Stack, Text } from '@mantine/core';
import type { Customer } from '../../api/customers';
import { formatMoney } from '../../format/units';

// Who the sale is for, with what they owe, hold and may still buy on credit.
export function CustomerCard({
  customer,
  onClear,
  onChoose,
}: {
  customer: Customer | null;
  onClear: () => void;
  onChoose: () => void;
}) {
  const walletCents = customer ? Math.max(0, -customer.balanceCents) : 0;
  return (
    <Paper withBorder p="md">
      <Group justify="space-between" wrap="nowrap">
        <Text size="sm" c="dimmed">
          Cliente
        </Text>
        <Group gap={4}>
          {customer && (
            <Button size="compact-xs" variant="subtle" color="gray" onClick={onClear}>
              Quitar
            </Button>
          )}
          <Button size="compact-xs" variant="light" onClick={onChoose}>
            {customer ? 'Cambiar' : 'Elegir'}
          </Button>
        </Group>
      </Group>
      {customer ? (
        <Stack gap={2} mt={4}>
          <Text fw={600}>{customer.name}</Text>
          {customer.balanceCents > 0 && <Text size="sm">Debe {formatMoney(customer.balanceCents)}</Text>}
          {walletCents > 0 && <Text size="sm">Saldo a favor {formatMoney(walletCents)}</Text>}
          <Text size="sm" c="dimmed">
            {customer.creditLimitCents === null
              ? 'Crédito sin límite'
              : customer.creditLimitCents === 0
                ? 'Sin crédito'
                : `Crédito disponible ${formatMoney(customer.availableCents ?? 0)}`}
          </Text>
        </Stack>
      ) : (
        <Text size="sm" mt={4}>
          Venta al público
        </Text>
      )}
    </Paper>
  );
}
