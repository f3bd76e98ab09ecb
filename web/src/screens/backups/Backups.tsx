import '@mantine/core/styles/Table.css';
import '@mantine/core/styles/Tabs.css';
import '@mantine/core/styles/Badge.css';
import '@mantine/core/styles/Modal.css';
import '@mantine/core/styles/ModalBase.css';
import '@mantine/core/styles/Overlay.css';
import '@mantine/core/styles/List.css';
import { Badge, Button, Group, Stack, Table, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { backupsApi, type Backup, type BackupScope, backupKeys } from '../../api/backups';
import { ApiError, saveFile } from '../../api/request';
import { useShell } from '../../app/shellContext';
import { Loaded } from '../../components/Loaded';
import { messageOf } from '../../components/Problem';
import { TabbedScreen } from '../../components/TabbedScreen';
import { Unavailable } from '../../components/Unavailable';
import { formatDateTime } from '../../format/dates';
import { ExtensionRestore } from './ExtensionRestore';
import { DataRestore } from './DataRestore';
import { fileSize, kindTitle } from './text';
import { TableCard } from '../../components/TableCard';

export default function Backups() {
  const data = useQuery({ queryKey: backupKeys.data, queryFn: () => backupsApi.list('data') });
  // A server that keeps no backups says so once, for the whole screen.
  if (data.error instanceof ApiError && data.error.code === 'backups-unavailable') {
    return <Unavailable title="Respaldos" notice="Sin respaldos en este servidor" message={data.error.message} />;
  }
  return (
    <TabbedScreen
      title="Respaldos"
      tabs={[
        { value: 'data', label: 'Datos', panel: <BackupList scope="data" /> },
        { value: 'extensions', label: 'Extensiones', panel: <BackupList scope="extensions" /> },
      ]}
    />
  );
}

function BackupList({ scope }: { scope: BackupScope }) {
  const client = useQueryClient();
  const { config } = useShell();
  const list = useQuery({ queryKey: backupKeys.scope(scope), queryFn: () => backupsApi.list(scope) });
  const [restoring, setRestoring] = useState<Backup | null>(null);
  const create = useMutation({
    mutationFn: () => backupsApi.create(scope),
    onSuccess: (b) => {
      if (b.status === 'failed')
        notifications.show({ color: 'red', title: 'El respaldo falló', message: b.error || '' });
      else notifications.show({ message: 'Respaldo hecho.' });
      return client.invalidateQueries({ queryKey: backupKeys.scope(scope) });
    },
    onError: (err) => notifications.show({ color: 'red', title: 'No se pudo respaldar', message: messageOf(err) }),
  });
  const fetchFile = useMutation({
    mutationFn: backupsApi.download,
    onSuccess: saveFile,
    onError: (err) => notifications.show({ color: 'red', title: 'No se pudo descargar', message: messageOf(err) }),
  });
  return (
    <Stack>
      <Group justify="space-between" wrap="wrap">
        <Text size="sm" c="dimmed" maw={520}>
          {scope === 'data'
            ? 'Copias de la base de datos de la tienda: ventas, productos, clientes y cortes.'
            : 'Copias de los datos que guardan las extensiones.'}
        </Text>
        <Group gap="xs">
          {scope === 'data' ? <DataRestore /> : <ExtensionRestore />}
          <Button loading={create.isPending} onClick={() => create.mutate()}>
            Respaldar ahora
          </Button>
        </Group>
      </Group>
      {restoring && <ExtensionRestore backup={restoring} onClose={() => setRestoring(null)} />}
      <Loaded query={list} empty={(rows) => (rows.length ? undefined : 'Todavía no hay respaldos.')}>
        {(rows) => (
          <TableCard aria-label="Respaldos">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Fecha</Table.Th>
                <Table.Th visibleFrom="sm">Tipo</Table.Th>
                <Table.Th ta="right">Tamaño</Table.Th>
                <Table.Th />
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {rows.map((b) => (
                <Table.Tr key={b.id}>
                  <Table.Td>
                    <Stack gap={0}>
                      <Text size="sm">{formatDateTime(b.startedAt, config.timezone)}</Text>
                      {b.note && (
                        <Text size="xs" c="dimmed">
                          {b.note}
                        </Text>
                      )}
                    </Stack>
                  </Table.Td>
                  <Table.Td visibleFrom="sm">{kindTitle(b.kind)}</Table.Td>
                  <Table.Td ta="right" ff="monospace">
                    {b.status === 'ok' && !b.fileMissing && !b.unreadable ? fileSize(b.sizeBytes) : ''}
                  </Table.Td>
                  <Table.Td>
                    <Group gap="xs" justify="flex-end" wrap="nowrap">
                      {b.status === 'failed' ? (
                        <Badge color="red" title={b.error}>
                          Falló
                        </Badge>
                      ) : b.status !== 'ok' ? (
                        <Badge color="gray">En curso</Badge>
                      ) : b.fileMissing ? (
                        <Text size="xs" c="dimmed" ta="right" maw={260}>
                          Ya no está en el disco:{' '}
                          {scope === 'data'
                            ? 'de los respaldos viejos se guarda el más reciente de cada día y de cada semana.'
                            : 'de los automáticos se guardan los tres más recientes.'}
                        </Text>
                      ) : b.unreadable ? (
                        <Text size="xs" c="red" ta="right" maw={260}>
                          No se puede leer: {b.unreadable}.
                        </Text>
                      ) : (
                        <>
                          {scope === 'extensions' && (
                            <Button size="compact-sm" variant="default" onClick={() => setRestoring(b)}>
                              Restaurar
                            </Button>
                          )}
                          <Button
                            size="compact-sm"
                            variant="light"
                            loading={fetchFile.isPending && fetchFile.variables?.id === b.id}
                            onClick={() => fetchFile.mutate(b)}
                          >
                            Descargar
                          </Button>
                        </>
                      )}
                    </Group>
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </TableCard>
        )}
      </Loaded>
    </Stack>
  );
}
