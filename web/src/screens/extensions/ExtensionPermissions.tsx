import { Badge, Button, Group, Paper, Stack, Text } from '@mantine/core';
import { useMutation } from '@tanstack/react-query';
import { extensionsApi, type Extension, type Permission } from '../../api/extensions';
import { Problem } from '../../components/Problem';
import { permissionKey, permissionLabel } from './permissions';
import { useRefresh } from './useRefresh';

function permissionState(p: Permission): { text: string; color: string } {
  if (p.pending) return { text: 'Esperando aprobación', color: 'yellow' };
  return p.granted ? { text: 'Concedido', color: 'green' } : { text: 'Negado', color: 'gray' };
}

export function ExtensionPermissions({ ext }: { ext: Extension }) {
  const refresh = useRefresh();
  const decide = useMutation({
    mutationFn: ({ p, granted }: { p: Permission; granted: boolean }) =>
      extensionsApi.setPermission(ext.id, p, granted),
    onSuccess: refresh,
  });
  if (ext.permissions.length === 0) return <Text c="dimmed">No pide ningún permiso.</Text>;
  return (
    <Stack>
      {decide.isError && <Problem error={decide.error} />}
      <Stack component="ul" gap="xs" aria-label="Permisos" style={{ listStyle: 'none', padding: 0, margin: 0 }}>
        {ext.permissions.map((p) => {
          const state = permissionState(p);
          const busy = decide.isPending && decide.variables?.p === p;
          return (
            <Paper component="li" key={permissionKey(p)} withBorder p="xs">
              <Group justify="space-between" wrap="wrap" gap="xs">
                <Stack gap={0} style={{ flex: '1 1 14rem', minWidth: 0 }}>
                  <Text size="sm">{permissionLabel(p)}</Text>
                  <Text size="xs" c="dimmed" ff="monospace" style={{ overflowWrap: 'anywhere' }}>
                    {p.name ? `${p.kind}:${p.name}` : p.kind}
                  </Text>
                </Stack>
                <Group gap="xs" wrap="nowrap">
                  <Badge color={state.color} style={{ flexShrink: 0 }}>
                    {state.text}
                  </Badge>
                  {(!p.granted || p.pending) && (
                    <Button size="compact-sm" loading={busy} onClick={() => decide.mutate({ p, granted: true })}>
                      Conceder
                    </Button>
                  )}
                  {(p.granted || p.pending) && (
                    <Button
                      size="compact-sm"
                      variant="light"
                      color="red"
                      loading={busy}
                      onClick={() => decide.mutate({ p, granted: false })}
                    >
                      {p.pending ? 'Negar' : 'Revocar'}
                    </Button>
                  )}
                </Group>
              </Group>
            </Paper>
          );
        })}
      </Stack>
    </Stack>
  );
}
