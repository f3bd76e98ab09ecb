import { Button, Group, Paper, Text } from '@mantine/core';
import { formatMoney } from '../../format/units';
import { cartTotal, type CartLine } from './cart';
import classes from './Counter.module.css';
import { KeyHint } from './KeyHint';

// What the sale comes to, and the button that charges it.
export function TillTotal({
  lines,
  shortcuts,
  onPay,
}: {
  lines: CartLine[];
  shortcuts: Record<string, string>;
  onPay: () => void;
}) {
  const total = formatMoney(cartTotal(lines));
  return (
    <Paper withBorder p="md" className={classes.totalBox}>
      <Group justify="space-between" align="baseline">
        <Text size="sm" c="dimmed">
          Total ({lines.length} {lines.length === 1 ? 'renglón' : 'renglones'})
        </Text>
        <Text
          className={classes.total}
          aria-label="Total de la venta"
          data-testid="total"
          data-long={total.length > 12 || undefined}
        >
          {total}
        </Text>
      </Group>
      <Button
        fullWidth
        size="lg"
        mt="sm"
        disabled={lines.length === 0}
        onClick={onPay}
        rightSection={<KeyHint combo={shortcuts.pay} />}
      >
        Cobrar
      </Button>
    </Paper>
  );
}
