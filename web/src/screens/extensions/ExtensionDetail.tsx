import { extensionKeys } from '../../api/extensionViews';
import {
  Anchor,
  Badge,
  Button,
  Checkbox,
  Group,
  Paper,
  SegmentedControl,
  Select,
  Stack,
  Switch,
  Table,
  Tabs,
  Text,
  Title,
} from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { Link, useLocation } from 'wouter';
import { extensionsApi, type Extension, type LogKind, type Permission } from '../../api/extensions';
import { superAdminRole, usersApi, roleKeys } from '../../api/users';
import { useShell } from '../../app/shellContext';
import { Loaded } from '../../components/Loaded';
import { Problem } from '../../components/Problem';
import { TableCard } from '../../components/TableCard';
import { formatDateTime } from '../../format/dates';
import { fileSize } from '../backups/text';
import { DataProblemNotice } from './DataProblemNotice';
import { DeliveryNotice } from './DeliveryNotice';
import { ExtensionProblem } from './ExtensionProblem';
import { StateBadges } from './Extensions';
import { PackageDialog } from './PackageDialog';
import { UninstallDialog } from './UninstallDialog';
import { logText } from './logText';
import { entityLabel, fieldTypeLabel, logWhatLabel, permissionKey, permissionLabel } from './permissions';

export function ExtensionDetail({ id }: { id: string }) {
  const { profile } = useShell();
  const ext = useQuery({ queryKey: extensionKeys.detail(id), queryFn: () => extensionsApi.get(id) });
  return (
    <Stack>
      <Anchor component={Link} href="/" size="sm">
        ← Extensiones
      </Anchor>
      <Loaded query={ext}>
        {(x) => (
          <>
            <Header ext={x} />
            <Tabs defaultValue="permissions" keepMounted={false}>
              <Tabs.List>
                <Tabs.Tab value="permissions">Permisos</Tabs.Tab>
                <Tabs.Tab value="log">Registro</Tabs.Tab>
                <Tabs.Tab value="actions">Acciones</Tabs.Tab>
                <Tabs.Tab value="sources">Fuentes</Tabs.Tab>
                <Tabs.Tab value="fields">Campos</Tabs.Tab>
                <Tabs.Tab value="storage">Almacén</Tabs.Tab>
                {profile.isAdmin && <Tabs.Tab value="roles">Roles</Tabs.Tab>}
              </Tabs.List>
              <Tabs.Panel value="permissions" pt="md">
                <Permissions ext={x} />
              </Tabs.Panel>
              <Tabs.Panel value="log" pt="md">
                <Log id={x.id} />
              </Tabs.Panel>
              <Tabs.Panel value="actions" pt="md">
                <Actions id={x.id} />
              </Tabs.Panel>
              <Tabs.Panel value="sources" pt="md">
                <Sources id={x.id} />
              </Tabs.Panel>
              <Tabs.Panel value="fields" pt="md">
                <Fields id={x.id} />
              </Tabs.Panel>
              <Tabs.Panel value="storage" pt="md">
                <Storage id={x.id} />
              </Tabs.Panel>
              {profile.isAdmin && (
                <Tabs.Panel value="roles" pt="md">
                  <Roles id={x.id} />
                </Tabs.Panel>
              )}
            </Tabs>
          </>
        )}
      </Loaded>
    </Stack>
  );
}

// Every change to one extension refreshes the list and its detail.
function useRefresh() {
  const client = useQueryClient();
  return (ext?: Extension) => {
    if (ext) client.setQueryData(extensionKeys.detail(ext.id), ext);
    return client.invalidateQueries({ queryKey: extensionKeys.all });
  };
}

function Header({ ext }: { ext: Extension }) {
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

function permissionState(p: Permission): { text: string; color: string } {
  if (p.pending) return { text: 'Esperando aprobación', color: 'yellow' };
  return p.granted ? { text: 'Concedido', color: 'green' } : { text: 'Negado', color: 'gray' };
}

function Permissions({ ext }: { ext: Extension }) {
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

const limits = ['25', '50', '100', '200', '500'];

function LimitChooser({ value, onChange }: { value: number; onChange: (n: number) => void }) {
  return (
    <Select
      label="Mostrar"
      data={limits.map((l) => ({ value: l, label: `${l} registros` }))}
      value={String(value)}
      onChange={(v) => v && onChange(Number(v))}
      allowDeselect={false}
      w={160}
    />
  );
}

function Log({ id }: { id: string }) {
  const { config } = useShell();
  const [kind, setKind] = useState<LogKind>('');
  const [limit, setLimit] = useState(100);
  const log = useQuery({
    queryKey: extensionKeys.log(id, kind, limit),
    queryFn: () => extensionsApi.log(id, kind, limit),
  });
  return (
    <Stack>
      <Group align="flex-end" wrap="wrap">
        <SegmentedControl
          aria-label="Tipo de registro"
          value={kind}
          onChange={(v) => setKind(v as LogKind)}
          data={[
            { value: '', label: 'Todo' },
            { value: 'audit', label: 'Cambios' },
            { value: 'error', label: 'Errores' },
          ]}
        />
        <LimitChooser value={limit} onChange={setLimit} />
      </Group>
      <Loaded query={log} empty={(rows) => (rows.length ? undefined : 'Sin registros.')}>
        {(rows) => (
          <TableCard aria-label="Registro de la extensión">
            <Table.Tbody>
              {rows.map((e) => (
                <Table.Tr key={e.id}>
                  <Table.Td style={{ whiteSpace: 'nowrap' }}>
                    <Text size="sm">{formatDateTime(e.at, config.timezone)}</Text>
                    <Badge size="xs" color={e.kind === 'error' ? 'red' : 'blue'}>
                      {e.kind === 'error' ? 'Error' : 'Cambio'}
                    </Badge>
                  </Table.Td>
                  <Table.Td>
                    <Text size="sm" fw={600} title={e.what}>
                      {logWhatLabel(e.what)}
                    </Text>
                    <LogDetail what={e.what} detail={e.detail} />
                    <Text size="xs" c="dimmed">
                      {e.actorName || 'Sistema'}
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

// The entry in words an owner follows; a retold one keeps what was written
// folded below, for whoever supports the shop.
function LogDetail({ what, detail }: { what: string; detail: string }) {
  const text = logText(what, detail);
  return (
    <>
      <Text size="sm" style={{ overflowWrap: 'anywhere' }}>
        {text.sentence}
      </Text>
      {text.technical && (
        <Text component="details" size="xs" c="dimmed">
          <summary>Detalle técnico</summary>
          <Text span size="xs" style={{ overflowWrap: 'anywhere', whiteSpace: 'pre-wrap' }}>
            {text.technical}
          </Text>
        </Text>
      )}
    </>
  );
}

function summaryText(summary: unknown): string {
  if (summary === null || summary === undefined) return '';
  return typeof summary === 'string' ? summary : JSON.stringify(summary);
}

function Actions({ id }: { id: string }) {
  const { config } = useShell();
  const [limit, setLimit] = useState(100);
  const actions = useQuery({
    queryKey: extensionKeys.actions(id, limit),
    queryFn: () => extensionsApi.actions(id, limit),
  });
  return (
    <Stack>
      <LimitChooser value={limit} onChange={setLimit} />
      <Loaded query={actions} empty={(rows) => (rows.length ? undefined : 'Todavía no ha usado ninguna acción.')}>
        {(rows) => (
          <TableCard aria-label="Acciones de la extensión">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Cuándo</Table.Th>
                <Table.Th>Acción</Table.Th>
                <Table.Th>Resultado</Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {rows.map((a) => (
                <Table.Tr key={a.id}>
                  <Table.Td style={{ whiteSpace: 'nowrap' }}>{formatDateTime(a.at, config.timezone)}</Table.Td>
                  <Table.Td>
                    <Text size="sm" ff="monospace">
                      {a.action}
                    </Text>
                    {summaryText(a.summary) && (
                      <Text size="xs" c="dimmed" style={{ overflowWrap: 'anywhere' }}>
                        {summaryText(a.summary)}
                      </Text>
                    )}
                    {a.idemKey && (
                      <Text size="xs" c="dimmed">
                        Clave: {a.idemKey}
                      </Text>
                    )}
                  </Table.Td>
                  <Table.Td>
                    <Badge color={a.ok ? 'green' : 'red'} style={{ flexShrink: 0 }}>
                      {a.ok ? 'Bien' : a.code || 'Falló'}
                    </Badge>
                    <Text size="xs" c="dimmed">
                      {a.durationMs} ms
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

const sourceStates: Record<string, string> = {
  connecting: 'Conectando',
  open: 'Conectada',
  reconnecting: 'Reconectando',
  closed: 'Cerrada',
};

function Sources({ id }: { id: string }) {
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

function Fields({ id }: { id: string }) {
  const fields = useQuery({ queryKey: extensionKeys.fields(id), queryFn: () => extensionsApi.fields(id) });
  return (
    <Loaded
      query={fields}
      empty={(f) => (f.fields.length || f.missing.length ? undefined : 'No declara campos personalizados.')}
    >
      {(f) => (
        <Stack>
          {f.fields.length > 0 && (
            <TableCard aria-label="Campos declarados">
              <Table.Thead>
                <Table.Tr>
                  <Table.Th>Campo</Table.Th>
                  <Table.Th>Tipo</Table.Th>
                  <Table.Th ta="right">Con valor</Table.Th>
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {f.fields.map((d) => (
                  <Table.Tr key={`${d.entity}/${d.key}`}>
                    <Table.Td>
                      {d.label}
                      <Text size="xs" c="dimmed">
                        {entityLabel(d.entity)} · {d.key}
                      </Text>
                    </Table.Td>
                    <Table.Td>{fieldTypeLabel(d.type, d.multiple)}</Table.Td>
                    <Table.Td ta="right">{d.usedBy}</Table.Td>
                  </Table.Tr>
                ))}
              </Table.Tbody>
            </TableCard>
          )}
          {f.missing.length > 0 && (
            <Stack gap={4}>
              <Text size="sm" fw={600}>
                Declarados pero sin definición en la tienda:
              </Text>
              {f.missing.map((m) => (
                <Text key={`${m.entity}/${m.key}`} size="sm">
                  {m.label} ({entityLabel(m.entity)} · {m.key})
                </Text>
              ))}
            </Stack>
          )}
        </Stack>
      )}
    </Loaded>
  );
}

function Storage({ id }: { id: string }) {
  const usage = useQuery({ queryKey: extensionKeys.storage(id), queryFn: () => extensionsApi.storage(id) });
  return (
    <Loaded query={usage}>
      {(u) => (
        <Stack maw={520}>
          <div>
            <Text size="sm">
              Claves: {u.keys.toLocaleString('es-MX')} de {u.quotaKeys.toLocaleString('es-MX')}
            </Text>
            <Meter value={u.keys} max={u.quotaKeys} label="Claves usadas" />
          </div>
          <div>
            <Text size="sm">
              Datos: {fileSize(u.bytes)} de {fileSize(u.quotaBytes)}
            </Text>
            <Meter value={u.bytes} max={u.quotaBytes} label="Datos usados" />
          </div>
          {u.entityBytes > 0 ? (
            <div>
              <Text size="sm">
                Base de entidades: {fileSize(u.entityBytes)} de {fileSize(u.quotaEntityBytes)}
              </Text>
              <Meter value={u.entityBytes} max={u.quotaEntityBytes} label="Base de entidades usada" />
            </div>
          ) : (
            <Text size="sm">Base de entidades: no tiene</Text>
          )}
        </Stack>
      )}
    </Loaded>
  );
}

// Use against a quota, as the browser draws a meter.
function Meter({ value, max, label }: { value: number; max: number; label: string }) {
  return <meter value={value} min={0} max={max || 1} high={0.9 * max} aria-label={label} style={{ width: '100%' }} />;
}

function Roles({ id }: { id: string }) {
  const client = useQueryClient();
  const roles = useQuery({ queryKey: roleKeys.all, queryFn: usersApi.roles });
  const assigned = useQuery({ queryKey: extensionKeys.roles(id), queryFn: () => extensionsApi.roles(id) });
  const [chosen, setChosen] = useState<string[] | null>(null);
  const save = useMutation({
    mutationFn: (ids: string[]) => extensionsApi.setRoles(id, ids),
    onSuccess: async () => {
      notifications.show({ message: 'Roles guardados.' });
      setChosen(null);
      await client.invalidateQueries({ queryKey: extensionKeys.roles(id) });
      await client.invalidateQueries({ queryKey: roleKeys.all });
    },
  });
  if (roles.isError) return <Problem error={roles.error} retry={() => void roles.refetch()} />;
  return (
    <Loaded query={assigned}>
      {(a) => {
        const value = chosen ?? a.roleIds;
        return (
          <Stack maw={520}>
            <Text size="sm" c="dimmed">
              Quién puede usar sus vistas y botones. Las personas administradoras siempre pueden.
            </Text>
            <Checkbox label="Super admin (siempre)" checked disabled />
            <Checkbox.Group value={value} onChange={setChosen} aria-label="Roles que pueden usarla">
              <Stack gap="xs">
                {(roles.data ?? [])
                  .filter((r) => !r.superAdmin && r.id !== superAdminRole)
                  .map((r) => (
                    <Checkbox key={r.id} value={r.id} label={r.name} />
                  ))}
              </Stack>
            </Checkbox.Group>
            {save.isError && <Problem error={save.error} />}
            <Group>
              <Button disabled={chosen === null} loading={save.isPending} onClick={() => save.mutate(value)}>
                Guardar roles
              </Button>
            </Group>
          </Stack>
        );
      }}
    </Loaded>
  );
}
