import { extensionKeys } from '../../api/extensionViews';
import { Alert, Button, Group, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { extensionsApi, type Extension } from '../../api/extensions';
import { useShell } from '../../app/shellContext';
import { messageOf } from '../../components/Problem';
import { formatDateTime } from '../../format/dates';

// A suspended event delivery, its last failure and the ways to resume it.
export function DeliveryNotice({ ext, compact = false }: { ext: Extension; compact?: boolean }) {
  const client = useQueryClient();
  const { config } = useShell();
  const resume = useMutation({
    mutationFn: (skipFailed: boolean) => extensionsApi.resume(ext.id, skipFailed),
    onSuccess: () => client.invalidateQueries({ queryKey: extensionKeys.all }),
    onError: (err) => notifications.show({ color: 'red', title: 'No se pudo reanudar', message: messageOf(err) }),
  });
  const d = ext.delivery;
  if (!d || d.state !== 'suspended') return null;
  const when = (ms: number) => formatDateTime(ms, config.timezone);
  return (
    <Alert color="orange" p={compact ? 'xs' : undefined} mt={4} title="Entrega de eventos suspendida">
      <Text size="xs">
        {[
          `${d.failures} fallos seguidos`,
          d.lastErrorAt > 0 ? `el último el ${when(d.lastErrorAt)}` : '',
          d.nextAttemptAt > 0 ? `siguiente intento el ${when(d.nextAttemptAt)}` : '',
        ]
          .filter(Boolean)
          .join(' · ')}
      </Text>
      {d.lastError && (
        <Text size="xs" ff="monospace" style={{ overflowWrap: 'anywhere' }}>
          {d.lastError}
        </Text>
      )}
      <Group gap="xs" mt={6}>
        <Button size="compact-xs" loading={resume.isPending && !resume.variables} onClick={() => resume.mutate(false)}>
          Reanudar
        </Button>
        <Button
          size="compact-xs"
          variant="light"
          loading={resume.isPending && resume.variables}
          onClick={() => resume.mutate(true)}
        >
          Reanudar sin el evento que falló
        </Button>
      </Group>
    </Alert>
  );
}
