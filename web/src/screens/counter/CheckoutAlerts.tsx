import { Alert, Button, Stack, Text } from '@mantine/core';
import type { RefObject } from 'react';
import type { ApiError } from '../../api/request';
import { messageOf } from '../../components/Problem';
import type { Allow, Lost } from './useCheckout';

// A sale whose answer was lost: asked for again, or still unknown. Charging
// again never records it twice: the server gives back the sale it recorded.
// Or a sale turned away while the server restores a backup, sent again soon.
export function LostSaleAlert({ lost }: { lost: Lost }) {
  if (lost.state === 'restoring') {
    return (
      <Alert color="orange" role="alert" title="Cobro en espera">
        {lost.message} La venta no se registró todavía: se vuelve a cobrar sola en unos segundos.
      </Alert>
    );
  }
  return (
    <Alert color={lost.state === 'checking' ? 'orange' : 'red'} role="alert" title="Se perdió la conexión al cobrar">
      {lost.state === 'checking' ? (
        <span>La venta pudo haberse registrado. Preguntando al servidor…</span>
      ) : (
        <span>
          No se pudo confirmar si la venta se registró. Revisa la conexión y cobra otra vez: si ya se registró, se
          muestra esa venta y no se cobra dos veces.
        </span>
      )}
    </Alert>
  );
}

// The server refused the sale: why, and the way past it where there is one.
export function RefusalAlert({
  refusal,
  why,
  retry,
  retryRef,
  onRetry,
}: {
  refusal: ApiError;
  why: string | undefined;
  retry: { label: string; opts: Allow } | null;
  retryRef: RefObject<HTMLButtonElement | null>;
  onRetry: (opts: Allow) => void;
}) {
  return (
    <Alert color="red" role="alert">
      <Stack gap="xs" align="flex-start">
        <span>{messageOf(refusal)}</span>
        {why && <Text size="sm">{why}</Text>}
        {retry && (
          <Button ref={retryRef} size="xs" color="red" variant="light" onClick={() => onRetry(retry.opts)}>
            {retry.label}
          </Button>
        )}
      </Stack>
    </Alert>
  );
}
