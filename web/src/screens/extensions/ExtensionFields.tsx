import { extensionKeys } from '../../api/extensionViews';
import { Stack, Table, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { extensionsApi } from '../../api/extensions';
import { Loaded } from '../../components/Loaded';
import { TableCard } from '../../components/TableCard';
import { entityLabel, fieldTypeLabel } from './permissions';

export function ExtensionFields({ id }: { id: string }) {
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
