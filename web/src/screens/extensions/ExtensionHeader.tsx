import { Button, Group, Stack, Switch, Text, Title } from '@mantine/core';
import { useMutation } from '@tanstack/react-query';
import { useState } from 'react';
import { useLocation } from 'wouter';
import { extensionsApi, type Extension } from '../../api/extensions';
import { useShell } from '../../app/shellContext';
import { formatDateTime } from '../../format/dates';
import { DataProblemNotice } from './DataProblemNotice';
import { DeliveryNotice } from './DeliveryNotice';
import { ExtensionProblem } from './ExtensionProblem';
import { StateBadges } from './Extensions';
import { PackageDialog } from './PackageDialog';
import { UninstallDialog } from './UninstallDialog';
import { useRefresh } from './useRefresh';

export function ExtensionHeader({ ext }: { ext: Extension }) {
  const refresh = useRefresh();
  const { config } = useShell();
  const [, navigate] = useLocation();
  const [updating, setUpdating] = useState(false);
  const [removing, setRemoving] = useState(false);
  const enable = useMutation({
    mutationFn: (on: boolean) => extensionsApi.setEnabled(ext.id, on),
    onSuccess: refresh,
  });
  return (
    <Stack gap="xs">
      <Group justify="space-between" align="flex-start" wrap="wrap">
        <Stack gap={2}>
          <Title order={1} size="h2">
            {ext.name}
          </Title>
          <Text size="sm" c="dimmed">
            {ext.id} · versión {ext.version} · instalada por {ext.installedByName || 'el sistema'} el{' '}
            {formatDateTime(ext.installedAt, config.timezone)}
          </Text>
          <StateBadges ext={ext} />
        </Stack>
        <Group gap="xs">
          <Switch
            label="Activa"
            checked={ext.enabled}
            disabled={enable.isPending}
            onChange={(e) => enable.mutate(e.currentTarget.checked)}
          />
          <Button variant="default" onClick={() => setUpdating(true)}>
            Actualizar
          </Button>
          <Button color="red" variant="light" onClick={() => setRemoving(true)}>
            Desinstalar
          </Button>
        </Group>
      </Group>
      {ext.description && <Text size="sm">{ext.description}</Text>}
      {enable.isError && <ExtensionProblem error={enable.error} />}
      <DeliveryNotice ext={ext} />
      <DataProblemNotice ext={ext} />
      {updating && <PackageDialog installed={ext} onClose={() => setUpdating(false)} />}
      {removing && (
        <UninstallDialog
          ext={ext}
          onClose={() => setRemoving(false)}
          onDone={() => {
            void refresh();
            navigate('/');
          }}
        />
      )}
    </Stack>
  );
}
