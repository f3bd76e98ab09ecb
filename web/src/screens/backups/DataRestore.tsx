import { Alert, Button, FileInput, Group, List, Modal, Stack, Text, TextInput } from '@mantine/core';
import { useMutation } from '@tanstack/react-query';
import { useState } from 'react';
import { backupsApi, type RestoreReport } from '../../api/backups';
import { Problem } from '../../components/Problem';

// The word the user types to confirm that the shop's data is replaced.
export const confirmWord = 'RESTAURAR';

// Replaces the shop's data with an uploaded backup file, once the user has
// typed the confirmation; the page starts afresh afterwards.
export function DataRestore() {
  const [open, setOpen] = useState(false);
  const [file, setFile] = useState<File | null>(null);
  const [typed, setTyped] = useState('');
  const restore = useMutation({ mutationFn: (f: File) => backupsApi.restore(f) });
  const close = () => {
    if (restore.isPending) return;
    setOpen(false);
    setFile(null);
    setTyped('');
    restore.reset();
  };
  return (
    <>
      <Button variant="default" onClick={() => setOpen(true)}>
        Restaurar desde archivo
      </Button>
      {open && (
        <Modal opened onClose={close} title="Restaurar los datos de la tienda">
          {restore.isSuccess ? (
            <Restored report={restore.data} />
          ) : (
            <Stack>
              <Alert color="red" title="Esto reemplaza todos los datos">
                Ventas, productos, clientes y cortes quedan como estaban en el respaldo. Antes se guarda una copia de
                los datos de hoy.
              </Alert>
              <FileInput
                label="Archivo de respaldo"
                placeholder="Elige el archivo .db"
                value={file}
                onChange={setFile}
                clearable
              />
              <TextInput
                label={`Escribe ${confirmWord} para confirmar`}
                autoComplete="off"
                value={typed}
                onChange={(e) => setTyped(e.currentTarget.value)}
              />
              {restore.isError && <Problem error={restore.error} />}
              <Group justify="flex-end">
                <Button variant="default" onClick={close} disabled={restore.isPending}>
                  Cancelar
                </Button>
                <Button
                  color="red"
                  loading={restore.isPending}
                  disabled={!file || typed.trim().toUpperCase() !== confirmWord}
                  onClick={() => file && restore.mutate(file)}
                >
                  Restaurar
                </Button>
              </Group>
            </Stack>
          )}
        </Modal>
      )}
    </>
  );
}

function Restored({ report }: { report: RestoreReport }) {
  return (
    <Stack>
      <Alert color="green" title="Datos restaurados">
        La tienda ya trabaja con los datos del respaldo.
      </Alert>
      {report.importedExtensions.length > 0 && (
        <>
          <Text size="sm">Datos de extensiones recuperados:</Text>
          <List size="sm">
            {report.importedExtensions.map((e) => (
              <List.Item key={e.id}>
                {e.name || e.id}: {e.keysImported} datos{e.keysDiscarded > 0 ? `, ${e.keysDiscarded} descartados` : ''}
              </List.Item>
            ))}
          </List>
        </>
      )}
      <Group justify="flex-end">
        <Button onClick={() => window.location.reload()}>Volver a cargar</Button>
      </Group>
    </Stack>
  );
}
