import { extensionKeys } from '../../api/extensionViews';
import { Button, Checkbox, Group, Stack, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { extensionsApi } from '../../api/extensions';
import { superAdminRole, roleKeys, useRoles } from '../../api/users';
import { Loaded } from '../../components/Loaded';
import { Problem } from '../../components/Problem';

export function ExtensionRoles({ id }: { id: string }) {
  const client = useQueryClient();
  const roles = useRoles();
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
