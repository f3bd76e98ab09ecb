import { extensionKeys } from '../../api/extensionViews';
import { Badge, Stack, Table, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { extensionsApi } from '../../api/extensions';
import { useShell } from '../../app/shellContext';
import { Loaded } from '../../components/Loaded';
import { TableCard } from '../../components/TableCard';
import { formatDateTime } from '../../format/dates';
import { LimitChooser } from './ExtensionLog';

function summaryText(summary: unknown): string {
  if (summary === null || summary === undefined) return '';
  return typeof summary === 'string' ? summary : JSON.stringify(summary);
}

export function ExtensionActions({ id }: { id: string }) {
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
                      {a.calls > 1 && ` ×${a.calls.toLocaleString('es-MX')}`}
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
