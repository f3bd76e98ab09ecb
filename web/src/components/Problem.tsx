import { Alert, Button, Center, Loader, Stack } from '@mantine/core';
import { ApiError } from '../api/request';

export function messageOf(error: unknown): string {
  if (error instanceof ApiError) return error.message;
  return 'Ocurrió un error inesperado.';
}

// A failure as the user reads it, with a way to try again when there is one.
export function Problem({ error, retry }: { error: unknown; retry?: () => void }) {
  return (
    <Alert color="red" role="alert" title="No se pudo completar">
      <Stack gap="xs" align="flex-start">
        <span>{messageOf(error)}</span>
        {retry && (
          <Button size="xs" variant="light" color="red" onClick={retry}>
            Reintentar
          </Button>
        )}
      </Stack>
    </Alert>
  );
}

export function Loading() {
  return (
    <Center p="xl" aria-busy="true">
      <Loader size="sm" aria-label="Cargando" />
    </Center>
  );
}
