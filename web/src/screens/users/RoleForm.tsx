import { Button, Checkbox, Group, Modal, SimpleGrid, Stack, Text } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { useExtensions } from '../../api/extensions';
import { usersApi, type Role, roleKeys, userKeys, useSections } from '../../api/users';
import { useShell } from '../../app/shellContext';
import { NameInput } from '../../components/NameInput';
import { Problem } from '../../components/Problem';

// A role's name, the sections it opens and the extensions it may use.
export function RoleForm({ role, onClose }: { role?: Role; onClose: () => void }) {
  const client = useQueryClient();
  const { flags } = useShell();
  const sections = useSections();
  const [name, setName] = useState(role?.name ?? '');
  const [chosen, setChosen] = useState<string[]>(role?.sections ?? []);
  const extensions = useExtensions();
  const [extensionIds, setExtensionIds] = useState<string[]>(role?.extensions ?? []);

  const save = useMutation({
    mutationFn: async () => {
      const body = { name: name.trim(), sections: chosen };
      const id = role ? (await usersApi.updateRole(role.id, body), role.id) : (await usersApi.createRole(body)).id;
      const before = role?.extensions ?? [];
      const same = before.length === extensionIds.length && before.every((x) => extensionIds.includes(x));
      if (!same) await usersApi.setRoleExtensions(id, extensionIds);
    },
    onSuccess: async () => {
      await client.invalidateQueries({ queryKey: roleKeys.all });
      await client.invalidateQueries({ queryKey: userKeys.all });
      onClose();
    },
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    save.mutate();
  };

  return (
    <Modal opened onClose={onClose} title={role ? 'Editar rol' : 'Nuevo rol'} size="lg">
      <form onSubmit={submit}>
        <Stack>
          <NameInput label="Nombre del rol" data-autofocus maxLength={60} value={name} onChange={setName} />
          <Checkbox.Group label="Secciones" value={chosen} onChange={setChosen}>
            <SimpleGrid cols={{ base: 1, xs: 2 }} mt="xs" spacing="xs">
              {(sections.data ?? []).map((s) => (
                <Checkbox
                  key={s.key}
                  value={s.key}
                  label={s.title}
                  description={
                    s.area === 'checkout'
                      ? 'La caja, para vender'
                      : s.flag && flags[s.flag] !== true
                        ? 'Su módulo está apagado'
                        : undefined
                  }
                />
              ))}
            </SimpleGrid>
          </Checkbox.Group>
          {sections.isError && <Problem error={sections.error} retry={() => void sections.refetch()} />}
          {role?.superAdmin ? (
            <Text size="sm">Puede usar todas las extensiones.</Text>
          ) : (
            extensions.isSuccess &&
            extensions.data.length > 0 && (
              <Checkbox.Group label="Extensiones que puede usar" value={extensionIds} onChange={setExtensionIds}>
                <SimpleGrid cols={{ base: 1, xs: 2 }} mt="xs" spacing="xs">
                  {extensions.data.map((x) => (
                    <Checkbox
                      key={x.id}
                      value={x.id}
                      label={x.name}
                      description={x.enabled ? undefined : 'Desactivada'}
                    />
                  ))}
                </SimpleGrid>
              </Checkbox.Group>
            )
          )}
          {save.isError && <Problem error={save.error} />}
          <Group justify="space-between">
            <Text size="sm" c="dimmed">
              {chosen.length === 1 ? '1 sección' : `${chosen.length} secciones`}
            </Text>
            <Group>
              <Button variant="default" onClick={onClose}>
                Cancelar
              </Button>
              <Button type="submit" loading={save.isPending}>
                Guardar
              </Button>
            </Group>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}
