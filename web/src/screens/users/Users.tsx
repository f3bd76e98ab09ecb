import '@mantine/core/styles/Table.css';
import '@mantine/core/styles/Tabs.css';
import '@mantine/core/styles/Badge.css';
import '@mantine/core/styles/Modal.css';
import '@mantine/core/styles/ModalBase.css';
import '@mantine/core/styles/Overlay.css';
import { Badge, Button, Group, Paper, Stack, Table, Text } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import type { User } from '../../api/session';
import { usersApi, type Role, roleKeys, userKeys, useRoles, useSections } from '../../api/users';
import { useShell } from '../../app/shellContext';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { Loaded } from '../../components/Loaded';
import { TabbedScreen } from '../../components/TabbedScreen';
import { RoleForm } from './RoleForm';
import { UserForm } from './UserForm';
import { TableCard } from '../../components/TableCard';

export default function Users() {
  const { flags } = useShell();
  const tabs = [{ value: 'users', label: 'Usuarios', panel: <UserList /> }];
  // Roles of one's own come with their module; the two built-in roles always exist.
  if (flags.roles) tabs.push({ value: 'roles', label: 'Roles', panel: <RoleList /> });
  return <TabbedScreen title="Usuarios" tabs={tabs} />;
}

function UserList() {
  const client = useQueryClient();
  const { flags } = useShell();
  const users = useQuery({ queryKey: userKeys.all, queryFn: usersApi.list });
  const [editing, setEditing] = useState<User | 'new' | null>(null);
  const [removing, setRemoving] = useState<User | null>(null);
  return (
    <Stack>
      <Group justify="space-between">
        <Text c="dimmed" size="sm">
          Tu propio usuario se edita en Perfil.
          {!flags.roles && ' Para roles con otras secciones, enciende el módulo Roles en Configuración.'}
        </Text>
        <Button onClick={() => setEditing('new')}>Nuevo usuario</Button>
      </Group>
      {editing && <UserForm user={editing === 'new' ? undefined : editing} onClose={() => setEditing(null)} />}
      {removing && (
        <ConfirmDialog
          title="Eliminar usuario"
          confirm="Eliminar"
          onConfirm={async () => {
            await usersApi.remove(removing.id);
            await client.invalidateQueries({ queryKey: userKeys.all });
            await client.invalidateQueries({ queryKey: roleKeys.all });
          }}
          onClose={() => setRemoving(null)}
        >
          ¿Eliminar a {removing.fullName} ({removing.userName})? Ya no podrá entrar.
        </ConfirmDialog>
      )}
      <Loaded query={users} empty={(rows) => (rows.length ? undefined : 'Todavía no hay otros usuarios.')}>
        {(rows) => (
          <TableCard aria-label="Usuarios">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Nombre</Table.Th>
                <Table.Th visibleFrom="sm">Usuario</Table.Th>
                <Table.Th>Rol</Table.Th>
                <Table.Th />
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {rows.map((u) => (
                <Table.Tr key={u.id}>
                  <Table.Td>{u.fullName}</Table.Td>
                  <Table.Td visibleFrom="sm" ff="monospace">
                    {u.userName}
                  </Table.Td>
                  <Table.Td>
                    {u.roleName || (
                      <Text c="dimmed" span>
                        Sin rol
                      </Text>
                    )}
                  </Table.Td>
                  <Table.Td>
                    <Group gap="xs" justify="flex-end" wrap="nowrap">
                      <Button
                        size="compact-sm"
                        variant="default"
                        onClick={() => setEditing(u)}
                        aria-label={`Editar a ${u.userName}`}
                      >
                        Editar
                      </Button>
                      <Button
                        size="compact-sm"
                        variant="subtle"
                        color="red"
                        onClick={() => setRemoving(u)}
                        aria-label={`Eliminar a ${u.userName}`}
                      >
                        Eliminar
                      </Button>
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

function RoleList() {
  const client = useQueryClient();
  const { profile } = useShell();
  const roles = useRoles();
  const sections = useSections();
  const [editing, setEditing] = useState<Role | 'new' | null>(null);
  const [removing, setRemoving] = useState<Role | null>(null);
  // Roles are changed by administrators alone; others may read them.
  const admin = profile.role?.superAdmin === true;
  const titleOf = (key: string) => sections.data?.find((s) => s.key === key)?.title ?? key;
  return (
    <Stack>
      {admin ? (
        <Group justify="flex-end">
          <Button onClick={() => setEditing('new')}>Nuevo rol</Button>
        </Group>
      ) : (
        <Text c="dimmed" size="sm">
          Solo un Super admin puede crear o cambiar roles.
        </Text>
      )}
      {editing && <RoleForm role={editing === 'new' ? undefined : editing} onClose={() => setEditing(null)} />}
      {removing && (
        <ConfirmDialog
          title="Eliminar rol"
          confirm="Eliminar"
          onConfirm={async () => {
            await usersApi.removeRole(removing.id);
            await client.invalidateQueries({ queryKey: roleKeys.all });
          }}
          onClose={() => setRemoving(null)}
        >
          ¿Eliminar el rol {removing.name}?
        </ConfirmDialog>
      )}
      <Loaded query={roles}>
        {(rows) => (
          <Stack gap="sm">
            {rows.map((r) => (
              <Paper key={r.id} withBorder p="sm">
                <Group justify="space-between" align="flex-start" wrap="nowrap">
                  <Stack gap={4} style={{ minWidth: 0 }}>
                    <Group gap="xs">
                      <Text fw={600}>{r.name}</Text>
                      {r.superAdmin && <Badge size="sm">Todas las secciones</Badge>}
                      {r.superAdmin && <Badge size="sm">Todas las extensiones</Badge>}
                      <Text size="sm" c="dimmed">
                        {r.userCount === 1 ? '1 usuario' : `${r.userCount} usuarios`}
                      </Text>
                    </Group>
                    {!r.superAdmin && (
                      <Group gap={4}>
                        {r.sections.map((s) => (
                          <Badge key={s} variant="light" color="gray" size="sm">
                            {titleOf(s)}
                          </Badge>
                        ))}
                      </Group>
                    )}
                    {!r.superAdmin && r.extensions.length > 0 && (
                      <Text size="xs" c="dimmed">
                        Extensiones: {r.extensions.join(', ')}
                      </Text>
                    )}
                  </Stack>
                  {admin && !r.superAdmin && (
                    <Group gap="xs" wrap="nowrap">
                      <Button
                        size="compact-sm"
                        variant="default"
                        onClick={() => setEditing(r)}
                        aria-label={`Editar el rol ${r.name}`}
                      >
                        Editar
                      </Button>
                      <Button
                        size="compact-sm"
                        variant="subtle"
                        color="red"
                        onClick={() => setRemoving(r)}
                        aria-label={`Eliminar el rol ${r.name}`}
                      >
                        Eliminar
                      </Button>
                    </Group>
                  )}
                </Group>
              </Paper>
            ))}
          </Stack>
        )}
      </Loaded>
    </Stack>
  );
}
