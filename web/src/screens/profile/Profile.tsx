import { sessionKeys } from '../../api/session';
import { Button, Group, Paper, PasswordInput, Stack, Text, Title } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { profileApi } from '../../api/profile';
import { useShell } from '../../app/shellContext';
import { Problem } from '../../components/Problem';
import { NameInput } from '../../components/NameInput';

export default function Profile() {
  const { profile } = useShell();
  const roleName = profile.role?.name || profile.roleName;
  return (
    <Stack maw={560}>
      <Title order={1} size="h2">
        Perfil
      </Title>
      <Text c="dimmed" size="sm">
        {roleName ? `Rol: ${roleName}` : 'Sin rol asignado'}
      </Text>
      <Names />
      <Password />
    </Stack>
  );
}

function Names() {
  const client = useQueryClient();
  const { profile } = useShell();
  const [fullName, setFullName] = useState(profile.fullName);
  const [userName, setUserName] = useState(profile.userName);
  const save = useMutation({
    mutationFn: () => profileApi.update(userName.trim(), fullName.trim()),
    onSuccess: async () => {
      notifications.show({ message: 'Datos guardados.' });
      await client.invalidateQueries({ queryKey: sessionKeys.profile });
    },
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    save.mutate();
  };
  return (
    <Paper withBorder p="md">
      <form onSubmit={submit}>
        <Stack>
          <Title order={2} size="h4">
            Tus datos
          </Title>
          <NameInput label="Nombre completo" value={fullName} onChange={setFullName} />
          <NameInput
            label="Usuario"
            kind="userName"
            autoCapitalize="none"
            autoComplete="username"
            value={userName}
            onChange={setUserName}
          />
          {save.isError && <Problem error={save.error} />}
          <Group justify="flex-end">
            <Button type="submit" loading={save.isPending}>
              Guardar
            </Button>
          </Group>
        </Stack>
      </form>
    </Paper>
  );
}

function Password() {
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [again, setAgain] = useState('');
  const mismatch = again !== '' && again !== next;
  const change = useMutation({
    mutationFn: () => profileApi.changePassword(current, next),
    onSuccess: () => {
      setCurrent('');
      setNext('');
      setAgain('');
      notifications.show({ message: 'Contraseña cambiada. Tus otras sesiones se cerraron.' });
    },
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!mismatch) change.mutate();
  };
  return (
    <Paper withBorder p="md">
      <form onSubmit={submit}>
        <Stack>
          <Title order={2} size="h4">
            Contraseña
          </Title>
          <PasswordInput
            label="Contraseña actual"
            autoComplete="current-password"
            value={current}
            onChange={(e) => setCurrent(e.currentTarget.value)}
          />
          <PasswordInput
            label="Nueva contraseña"
            autoComplete="new-password"
            value={next}
            onChange={(e) => setNext(e.currentTarget.value)}
          />
          <PasswordInput
            label="Repite la nueva contraseña"
            autoComplete="new-password"
            value={again}
            error={mismatch ? 'Las contraseñas no coinciden.' : undefined}
            onChange={(e) => setAgain(e.currentTarget.value)}
          />
          {change.isError && <Problem error={change.error} />}
          <Group justify="flex-end">
            <Button type="submit" loading={change.isPending} disabled={mismatch || next === ''}>
              Cambiar contraseña
            </Button>
          </Group>
        </Stack>
      </form>
    </Paper>
  );
}
