import '../../components/panelSheets';
import '@mantine/core/styles/List.css';
import { Badge, Button, Group, Paper, Stack, Switch, Table, Text, Title } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { Route, Switch as Routes } from 'wouter';
import { extensionsApi, type Extension, type OrphanStorage, useExtensions } from '../../api/extensions';
import { extensionKeys, useExtensionMenu } from '../../api/extensionViews';
import { useShell } from '../../app/shellContext';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { Loaded } from '../../components/Loaded';
import { messageOf } from '../../components/Problem';
import { RowLink } from '../../components/RowLink';
import { TableCard } from '../../components/TableCard';
import { formatDateTime } from '../../format/dates';
import { fileSize } from '../backups/text';
import { ExtensionDetail } from './ExtensionDetail';
import { PackageDialog } from './PackageDialog';
import { DataProblemNotice } from './DataProblemNotice';
import { DeliveryNotice } from './DeliveryNotice';

export default function Extensions() {
  return (
    <Routes>
      <Route path="/:id">{(params) => <ExtensionDetail id={decodeURIComponent(params.id)} />}</Route>
      <Route>
        <Stack>
          <Title order={1} size="h2">
            Extensiones
          </Title>
          <GlobalSwitch />
          <MenuWarnings />
          <ExtensionList />
          <Orphans />
        </Stack>
      </Route>
    </Routes>
  );
}

const attrLabels: Record<string, string> = { label: 'el nombre', icon: 'el icono', weight: 'el orden' };

// Menus two extensions declare differently: the one installed first decides.
function MenuWarnings() {
  const menu = useExtensionMenu();
  const warnings = menu.data?.warnings ?? [];
  if (warnings.length === 0) return null;
  return (
    <Paper withBorder p="sm" role="region" aria-label="Avisos del menú de extensiones">
      <Text fw={600} size="sm" mb={4}>
        Menús en conflicto
      </Text>
      <Stack gap={2}>
        {warnings.map((w) => (
          <Text key={`${w.menu}/${w.extensionId}/${w.attr}`} size="sm">
            «{w.extensionId}» pide {attrLabels[w.attr] ?? w.attr} «{w.requested}» para el menú «{w.menu}»; se queda «
            {w.kept}».
          </Text>
        ))}
      </Stack>
    </Paper>
  );
}

function GlobalSwitch() {
  const client = useQueryClient();
  const { config } = useShell();
  const state = useQuery({ queryKey: extensionKeys.switch, queryFn: extensionsApi.getSwitch });
  const [askingOff, setAskingOff] = useState(false);
  const set = useMutation({
    mutationFn: extensionsApi.setSwitch,
    onSuccess: (s) => client.setQueryData(extensionKeys.switch, s),
    onError: (err) => notifications.show({ color: 'red', title: 'No se pudo cambiar', message: messageOf(err) }),
  });
  return (
    <Loaded query={state}>
      {(s) => (
        <Paper withBorder p="sm">
          <Group justify="space-between" wrap="wrap">
            <Stack gap={2}>
              <Switch
                label="Extensiones encendidas"
                checked={s.enabled}
                disabled={set.isPending}
                onChange={(e) => (e.currentTarget.checked ? set.mutate(true) : setAskingOff(true))}
              />
              <Text size="xs" c="dimmed">
                {s.changedAt > 0
                  ? `${s.enabled ? 'Encendidas' : 'Apagadas'} por ${s.changedByName || 'el sistema'} el ${formatDateTime(s.changedAt, config.timezone)}`
                  : 'Nunca se ha cambiado.'}
              </Text>
            </Stack>
            {!s.enabled && (
              <Badge color="red" variant="light">
                Ninguna extensión se ejecuta
              </Badge>
            )}
          </Group>
          {askingOff && (
            <ConfirmDialog
              title="¿Apagar todas las extensiones?"
              confirm="Apagar"
              onConfirm={() => set.mutateAsync(false)}
              onClose={() => setAskingOff(false)}
            >
              Mientras estén apagadas, ninguna extensión recibe eventos, ni corre sus funciones, ni muestra sus vistas,
              botones o widgets. Sus datos y permisos se conservan, y los eventos esperan hasta que las vuelvas a
              encender.
            </ConfirmDialog>
          )}
        </Paper>
      )}
    </Loaded>
  );
}

function ExtensionList() {
  const { config } = useShell();
  const list = useExtensions();
  const [installing, setInstalling] = useState(false);
  return (
    <Stack>
      <Group justify="space-between" wrap="wrap">
        <Text size="sm" c="dimmed" maw={520}>
          Las extensiones añaden funciones a la tienda. Antes de instalar una verás qué permisos pide.
        </Text>
        <Button onClick={() => setInstalling(true)}>Subir paquete</Button>
      </Group>
      {installing && <PackageDialog onClose={() => setInstalling(false)} />}
      <Loaded
        query={list}
        empty={(rows) =>
          rows.length ? undefined : 'Todavía no hay extensiones. Sube un paquete .zip para instalar la primera.'
        }
      >
        {(rows) => (
          <TableCard aria-label="Extensiones instaladas">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Extensión</Table.Th>
                <Table.Th>Estado</Table.Th>
                <Table.Th visibleFrom="sm">Instalada</Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {rows.map((x) => (
                <Table.Tr key={x.id}>
                  <Table.Td>
                    <RowLink href={`/${encodeURIComponent(x.id)}`}>{x.name}</RowLink>
                    <Text size="xs" c="dimmed">
                      {x.id} · {x.version}
                    </Text>
                  </Table.Td>
                  <Table.Td>
                    <StateBadges ext={x} />
                    <DeliveryNotice ext={x} compact />
                    <DataProblemNotice ext={x} compact />
                  </Table.Td>
                  <Table.Td visibleFrom="sm">
                    <Text size="sm">{formatDateTime(x.installedAt, config.timezone)}</Text>
                    <Text size="xs" c="dimmed">
                      por {x.installedByName || 'el sistema'}; cambió {formatDateTime(x.updatedAt, config.timezone)}
                    </Text>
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

export function StateBadges({ ext }: { ext: Extension }) {
  return (
    <Group gap={4}>
      <Badge color={ext.enabled ? 'green' : 'gray'}>{ext.enabled ? 'Activa' : 'Desactivada'}</Badge>
      {ext.pending > 0 && (
        <Badge color="yellow">{ext.pending === 1 ? '1 permiso pendiente' : `${ext.pending} permisos pendientes`}</Badge>
      )}
      {ext.reviewPending && <Badge color="orange">Revisar permisos</Badge>}
    </Group>
  );
}

function Orphans() {
  const client = useQueryClient();
  const orphans = useQuery({ queryKey: extensionKeys.orphans, queryFn: extensionsApi.orphans });
  const [purging, setPurging] = useState<OrphanStorage | null>(null);
  if (orphans.isSuccess && orphans.data.length === 0) return null;
  return (
    <Stack gap="xs">
      <Title order={2} size="h4">
        Datos de extensiones desinstaladas
      </Title>
      <Loaded query={orphans}>
        {(rows) => (
          <TableCard aria-label="Datos de extensiones desinstaladas">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Extensión</Table.Th>
                <Table.Th ta="right">Claves</Table.Th>
                <Table.Th ta="right">Datos</Table.Th>
                <Table.Th ta="right">Entidades</Table.Th>
                <Table.Th />
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {rows.map((o) => (
                <Table.Tr key={o.extensionId}>
                  <Table.Td ff="monospace">{o.extensionId}</Table.Td>
                  <Table.Td ta="right">{o.keys}</Table.Td>
                  <Table.Td ta="right">{fileSize(o.bytes)}</Table.Td>
                  <Table.Td ta="right">
                    {fileSize(o.entityBytes)}
                    {o.unusualEntries?.map((entry) => (
                      <Text key={entry} size="xs" c="dimmed">
                        {entry}
                      </Text>
                    ))}
                  </Table.Td>
                  <Table.Td>
                    <Button size="compact-sm" color="red" variant="light" onClick={() => setPurging(o)}>
                      Borrar
                    </Button>
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </TableCard>
        )}
      </Loaded>
      {purging && (
        <ConfirmDialog
          title="¿Borrar estos datos?"
          confirm="Borrar para siempre"
          onConfirm={async () => {
            await extensionsApi.purgeOrphan(purging.extensionId);
            await client.invalidateQueries({ queryKey: extensionKeys.orphans });
          }}
          onClose={() => setPurging(null)}
        >
          Se borran las {purging.keys} claves ({fileSize(purging.bytes)}) y la base de entidades (
          {fileSize(purging.entityBytes)}) que dejó «{purging.extensionId}». Si la vuelves a instalar empezará sin
          datos.
        </ConfirmDialog>
      )}
    </Stack>
  );
}
