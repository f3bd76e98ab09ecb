import { Button, Text } from '@mantine/core';
import type { Customer } from '../../api/customers';
import classes from './Counter.module.css';
import { KeyHint } from './KeyHint';
import type { TillDialog } from './TillDialogs';

// The till's other actions, each with its key.
export function TillActions({
  started,
  customer,
  shortcuts,
  open,
  onCancel,
}: {
  started: boolean;
  customer: Customer | null;
  shortcuts: Record<string, string>;
  open: (dialog: TillDialog) => void;
  onCancel: () => void;
}) {
  return (
    <div className={classes.actions}>
      <Button
        variant="default"
        onClick={() => open({ kind: 'sales' })}
        rightSection={<KeyHint combo={shortcuts['history']} />}
      >
        <Text span inherit visibleFrom="xs">
          Ventas y devoluciones
        </Text>
        <Text span inherit hiddenFrom="xs">
          Ventas
        </Text>
      </Button>
      <Button
        variant="default"
        disabled={!customer}
        onClick={() => open({ kind: 'account', tab: 'payment' })}
        rightSection={<KeyHint combo={shortcuts['customer-payment']} />}
      >
        Abono del cliente
      </Button>
      <Button
        variant="default"
        disabled={!customer}
        onClick={() => open({ kind: 'account', tab: 'statement' })}
        rightSection={<KeyHint combo={shortcuts['statement']} />}
      >
        Estado de cuenta
      </Button>
      <Button
        variant="default"
        onClick={() => open({ kind: 'cash' })}
        rightSection={<KeyHint combo={shortcuts['cash-menu']} />}
      >
        Caja y turno
      </Button>
      <Button
        variant="subtle"
        visibleFrom="sm"
        onClick={() => open({ kind: 'keys' })}
        rightSection={<KeyHint combo={shortcuts['help']} />}
      >
        Teclas
      </Button>
      <Button
        variant="subtle"
        visibleFrom="sm"
        onClick={() => open({ kind: 'videos' })}
        rightSection={<KeyHint combo={shortcuts['videos']} />}
      >
        Ayuda
      </Button>
      {started && (
        <Button variant="subtle" color="red" onClick={onCancel}>
          Cancelar venta
        </Button>
      )}
    </div>
  );
}
