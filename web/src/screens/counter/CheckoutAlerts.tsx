import { Alert, Button, Stack, Text } from '@mantine/core';
import type { RefObject } from 'react';
import type { ApiError } from '../../api/request';
import { messageOf } from '../../components/Problem';
import type { Allow, Lost } from './useCheckout';

// A sale whose answer was lost: whether it was recorded, or still unknown.
export function LostSaleAlert({ lost, onRetry }: { lost: Lost; onRetry: () => void }) {
  return (
    <Alert
      color={lost.state === 'not-recorded' ? 'orange' : 'red'}
      role="alert"
      title="Se perdió la conexión al cobrar"
    >
      <Stack gap="xs" align="flex-start">
        {lost.state === 'checking' && <span>La venta pudo haberse registrado. Revisando las últimas ventas…</span>}
        {lost.state === 'unknown' && (
          <>
            <span>
              La venta pudo haberse registrado y no se pueden leer las ventas para confirmarlo. Revisa la conexión antes
              de cobrar otra vez.
            </span>
            <Button size="xs" variant="light" onClick={onRetry}>
              Revisar de nuevo
            </Button>
          </>
        )}
        {lost.state === 'not-recorded' && (
          <span>La venta no quedó registrada entre las últimas ventas. Puedes cobrar otra vez.</span>
        )}
      </Stack>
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
