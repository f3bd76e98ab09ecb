import { extensionKeys } from '../../api/extensionViews';
import { Badge, Group, Paper, Stack, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { extensionsApi } from '../../api/extensions';
import { useShell } from '../../app/shellContext';
import { Loaded } from '../../components/Loaded';
import { formatDateTime } from '../../format/dates';

const sourceStates: Record<string, string> = {
  connecting: 'Conectando',
  open: 'Conectada',
  reconnecting: 'Reconectando',
  closed: 'Cerrada',
};

export function ExtensionSources({ id }: { id: string }) {
  const { config } = useShell();
  const sources = useQuery({ queryKey: extensionKeys.sources(id), queryFn: () => extensionsApi.sources(id) });
  return (
    <Loaded query={sources} empty={(rows) => (rows.length ? undefined : 'No declara fuentes de eventos.')}>
      {(rows) => (
        <Stack gap="xs" aria-label="Fuentes de eventos">
          {rows.map((s) => (
            <Paper key={s.source} withBorder p="xs">
              <Group justify="space-between" align="flex-start" wrap="wrap" gap="xs">
                <Stack gap={0} style={{ flex: '1 1 12rem', minWidth: 0 }}>
                  <Text size="sm" fw={600}>
                    {s.source}
                  </Text>
                  <Text size="xs" c="dimmed">
                    {s.configured ? s.host || 'dirección no válida' : 'sin configurar'}
                    {!s.granted && ' · permiso no concedido'}
                  </Text>
                  <Text size="xs" c="dimmed">
                    Recibidos {s.received} · descartados {s.dropped}
                  </Text>
                </Stack>
                <Badge
                  color={s.state === 'open' ? 'green' : s.state === 'closed' ? 'gray' : 'yellow'}
                  style={{ flexShrink: 0 }}
                >
                  {sourceStates[s.state] ?? s.state}
                </Badge>
              </Group>
              {s.lastError && (
                <Text size="xs" c="red" mt={4} style={{ overflowWrap: 'anywhere' }}>
                  {s.lastError}
                  {s.lastErrorAt > 0 && ` (${formatDateTime(s.lastErrorAt, config.timezone)})`}
                </Text>
              )}
            </Paper>
          ))}
        </Stack>
      )}
    </Loaded>
  );
}
