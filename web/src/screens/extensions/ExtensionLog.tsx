import { extensionKeys } from '../../api/extensionViews';
import { Badge, Group, SegmentedControl, Select, Stack, Table, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { extensionsApi, type LogKind } from '../../api/extensions';
import { useShell } from '../../app/shellContext';
import { Loaded } from '../../components/Loaded';
import { TableCard } from '../../components/TableCard';
import { formatDateTime } from '../../format/dates';
import { logText } from './logText';
import { logWhatLabel } from './permissions';

const limits = ['25', '50', '100', '200', '500'];

export function LimitChooser({ value, onChange }: { value: number; onChange: (n: number) => void }) {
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

export function ExtensionLog({ id }: { id: string }) {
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
