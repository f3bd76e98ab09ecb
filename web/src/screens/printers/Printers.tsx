import '@mantine/core/styles/Tabs.css';
import '@mantine/core/styles/Badge.css';
import '@mantine/core/styles/Modal.css';
import '@mantine/core/styles/ModalBase.css';
import '@mantine/core/styles/Overlay.css';
import '@mantine/core/styles/Switch.css';
import '@mantine/core/styles/SimpleGrid.css';
import { Badge, Button, Group, Paper, Stack, Text, Title } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import {
  printersApi,
  type AvailablePrinter,
  type SavedPrinter,
  printerKeys,
  useSavedPrinters,
} from '../../api/printers';
import { ApiError } from '../../api/request';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { Loaded } from '../../components/Loaded';
import { messageOf } from '../../components/Problem';
import { TabbedScreen } from '../../components/TabbedScreen';
import { Unavailable } from '../../components/Unavailable';
import { FreeDocument } from './FreeDocument';
import { kindTitle, PrinterForm } from './PrinterForm';

export default function Printers() {
  const list = useSavedPrinters();
  // A server without printing says so once, for the whole screen.
  if (list.error instanceof ApiError && list.error.code === 'printing-unavailable') {
    return <Unavailable title="Impresoras" notice="Sin impresoras en este servidor" message={list.error.message} />;
  }
  return (
    <TabbedScreen
      title="Impresoras"
      tabs={[
        { value: 'printers', label: 'Impresoras', panel: <PrinterList /> },
        { value: 'document', label: 'Documento libre', panel: <FreeDocument /> },
      ]}
    />
  );
}

function PrinterList() {
  const client = useQueryClient();
  const list = useSavedPrinters();
  const [editing, setEditing] = useState<Partial<SavedPrinter> | null>(null);
  const [removing, setRemoving] = useState<SavedPrinter | null>(null);
  const test = useMutation({
    mutationFn: (p: SavedPrinter) => printersApi.test(p.id),
    onSuccess: (_, p) => notifications.show({ message: `Página de prueba enviada a ${p.name}.` }),
    onError: (err) => notifications.show({ color: 'red', title: 'No se pudo imprimir', message: messageOf(err) }),
  });
  return (
    <Stack>
      <Group justify="flex-end">
        <Button onClick={() => setEditing({})}>Agregar impresora</Button>
      </Group>
      {editing && <PrinterForm printer={editing} onClose={() => setEditing(null)} />}
      {removing && (
        <ConfirmDialog
          title="Quitar impresora"
          confirm="Quitar"
          onConfirm={async () => {
            await printersApi.remove(removing.id);
            await client.invalidateQueries({ queryKey: printerKeys.all });
          }}
          onClose={() => setRemoving(null)}
        >
          ¿Quitar {removing.name}? La impresora misma no cambia.
        </ConfirmDialog>
      )}
      <Loaded query={list} empty={(rows) => (rows.length ? undefined : 'Todavía no hay impresoras guardadas.')}>
        {(rows) =>
          rows.map((p) => (
            <Paper key={p.id} withBorder p="sm">
              <Group justify="space-between" wrap="wrap">
                <Stack gap={2} style={{ minWidth: 0 }}>
                  <Text fw={600}>{p.name}</Text>
                  <Text size="sm" c="dimmed" truncate>
                    {kindTitle(p.kind)} · {p.target} · {p.widthChars || 32} columnas
                  </Text>
                </Stack>
                <Group gap="xs">
                  <Button
                    size="compact-sm"
                    loading={test.isPending && test.variables?.id === p.id}
                    onClick={() => test.mutate(p)}
                  >
                    Probar
                  </Button>
                  <Button size="compact-sm" variant="default" onClick={() => setEditing(p)}>
                    Editar
                  </Button>
                  <Button size="compact-sm" variant="subtle" color="red" onClick={() => setRemoving(p)}>
                    Quitar
                  </Button>
                </Group>
              </Group>
            </Paper>
          ))
        }
      </Loaded>
      <SystemPrinters onPick={(a) => setEditing({ name: a.name, kind: a.kind, target: a.target })} />
    </Stack>
  );
}

// The printers the server's operating system knows, ready to be added.
function SystemPrinters({ onPick }: { onPick: (a: AvailablePrinter) => void }) {
  const available = useQuery({ queryKey: printerKeys.available, queryFn: printersApi.available });
  return (
    <Stack gap="xs" mt="md">
      <Title order={2} size="h4">
        Impresoras del sistema
      </Title>
      <Loaded query={available} empty={(rows) => (rows.length ? undefined : 'El sistema no reporta impresoras.')}>
        {(rows) =>
          rows.map((a) => (
            <Group key={`${a.kind}:${a.target}`} justify="space-between" wrap="nowrap">
              <Group gap="xs" wrap="nowrap" style={{ minWidth: 0 }}>
                <Text truncate>{a.name}</Text>
                <Badge variant="light" color="gray" size="sm">
                  {kindTitle(a.kind)}
                </Badge>
              </Group>
              <Button size="compact-sm" variant="light" onClick={() => onPick(a)}>
                Agregar
              </Button>
            </Group>
          ))
        }
      </Loaded>
    </Stack>
  );
}
