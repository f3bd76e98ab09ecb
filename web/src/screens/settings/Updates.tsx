import { Alert, Anchor, Button, Group, Stack, Text } from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { settingsApi, type UpdateStatus, settingsKeys } from '../../api/settings';
import { useShell } from '../../app/shellContext';
import { Loaded } from '../../components/Loaded';
import { Problem } from '../../components/Problem';
import { formatDateTime } from '../../format/dates';

const stateText: Record<string, string> = {
  never: 'Todavía no se ha buscado una versión nueva.',
  'up-to-date': 'Tienes la versión más reciente.',
  available: 'Hay una versión nueva.',
  disabled: 'Este servidor no busca actualizaciones.',
};

// The program's version and whether a newer one is out.
export function Updates() {
  const client = useQueryClient();
  const status = useQuery({ queryKey: settingsKeys.updates, queryFn: settingsApi.updates });
  const check = useMutation({
    mutationFn: settingsApi.checkUpdates,
    onSuccess: (s) => client.setQueryData(settingsKeys.updates, s),
  });
  return (
    <Loaded query={status}>
      {(s) => (
        <Stack maw={560}>
          <StatusView status={s} />
          {check.isError && <Problem error={check.error} />}
          {s.state !== 'disabled' && (
            <Group>
              <Button variant="default" loading={check.isPending} onClick={() => check.mutate()}>
                Buscar ahora
              </Button>
            </Group>
          )}
        </Stack>
      )}
    </Loaded>
  );
}

function StatusView({ status: s }: { status: UpdateStatus }) {
  const { config } = useShell();
  return (
    <Stack gap="xs">
      <Text>
        Versión instalada: <b>{s.current || '—'}</b>
      </Text>
      <Alert color={s.state === 'available' ? 'blue' : 'gray'}>
        {stateText[s.state] ?? s.state}
        {s.state === 'available' && s.latest && (
          <>
            {' '}
            Versión {s.latest}.{' '}
            {s.downloadUrl && (
              <Anchor href={s.downloadUrl} target="_blank" rel="noreferrer">
                Descargar
              </Anchor>
            )}
          </>
        )}
      </Alert>
      {s.checkedAt ? (
        <Text size="sm" c="dimmed">
          Última búsqueda: {formatDateTime(Date.parse(s.checkedAt), config.timezone)}
          {s.lastFailed ? ' (no se pudo conectar)' : ''}
        </Text>
      ) : null}
    </Stack>
  );
}
