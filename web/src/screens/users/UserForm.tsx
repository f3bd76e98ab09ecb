import { Button, Group, Modal, NativeSelect, PasswordInput, Stack } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import type { User } from '../../api/session';
import { superAdminRole, usersApi, roleKeys, userKeys, useRoles } from '../../api/users';
import { Problem } from '../../components/Problem';
import { NameInput } from '../../components/NameInput';

// A new user, or the changes to one; the password only when creating.
export function UserForm({ user, onClose }: { user?: User; onClose: () => void }) {
  const client = useQueryClient();
  const roles = useRoles();
  const [fullName, setFullName] = useState(user?.fullName ?? '');
  const [userName, setUserName] = useState(user?.userName ?? '');
  const [password, setPassword] = useState('');
  const [roleId, setRoleId] = useState(user?.roleId ?? '');

  const save = useMutation({
    mutationFn: () => {
      const isAdmin = roleId === superAdminRole;
      const names = { fullName: fullName.trim(), userName: userName.trim() };
      return user
        ? usersApi.update({ ...user, ...names, roleId, isAdmin })
        : usersApi.create({ ...names, password, isAdmin, roleId: roleId || undefined });
    },
    onSuccess: async () => {
      await client.invalidateQueries({ queryKey: userKeys.all });
      await client.invalidateQueries({ queryKey: roleKeys.all });
      onClose();
    },
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    save.mutate();
  };
  const options = [
    { value: '', label: 'Elige un rol' },
    ...(roles.data ?? []).map((r) => ({ value: r.id, label: r.name })),
  ];

  return (
    <Modal opened onClose={onClose} title={user ? 'Editar usuario' : 'Nuevo usuario'}>
      <form onSubmit={submit}>
        <Stack>
          <NameInput label="Nombre completo" data-autofocus value={fullName} onChange={setFullName} />
          <NameInput
            label="Usuario"
            kind="userName"
            autoComplete="off"
            autoCapitalize="none"
            value={userName}
            onChange={setUserName}
          />
          {!user && (
            <PasswordInput
              label="Contraseña"
              autoComplete="new-password"
              value={password}
              onChange={(e) => setPassword(e.currentTarget.value)}
            />
          )}
          <NativeSelect label="Rol" data={options} value={roleId} onChange={(e) => setRoleId(e.currentTarget.value)} />
          {save.isError && <Problem error={save.error} />}
          <Group justify="flex-end">
            <Button variant="default" onClick={onClose}>
              Cancelar
            </Button>
            <Button type="submit" loading={save.isPending} disabled={roleId === ''}>
              Guardar
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}
