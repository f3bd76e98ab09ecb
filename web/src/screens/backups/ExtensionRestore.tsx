import { Alert, Button, Checkbox, FileInput, Group, List, Modal, Stack, Text } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import {
  backupsApi,
  type Backup,
  type ExtensionRestoreReport,
  type ExtensionSource,
  backupKeys,
} from '../../api/backups';
import { Problem } from '../../components/Problem';

// A restore of the extensions' data: first a preview of what would change,
// then the restore itself; changes of installed versions need a confirmation.
// Given a listed backup it restores that one, else an uploaded file.
export function ExtensionRestore({ backup, onClose }: { backup?: Backup; onClose?: () => void }) {
  const [open, setOpen] = useState(backup !== undefined);
  if (!open) {
    return (
      <Button variant="default" onClick={() => setOpen(true)}>
        Restaurar desde archivo
      </Button>
    );
  }
  return (
    <RestoreDialog
      backup={backup}
      onClose={() => {
        setOpen(false);
        onClose?.();
      }}
    />
  );
}

function RestoreDialog({ backup, onClose }: { backup?: Backup; onClose: () => void }) {
  const client = useQueryClient();
  const [file, setFile] = useState<File | null>(null);
  const [confirmed, setConfirmed] = useState(false);
  const source: ExtensionSource | null = backup ? { backupId: backup.id } : file ? { file } : null;
  const preview = useMutation({ mutationFn: backupsApi.previewExtensions });
  const apply = useMutation({
    mutationFn: (s: ExtensionSource) => backupsApi.restoreExtensions(s, confirmed),
    onSuccess: () => client.invalidateQueries({ queryKey: backupKeys.all }),
  });
  const plan = preview.data;
  return (
    <Modal opened onClose={onClose} title="Restaurar datos de extensiones" size="lg">
      <Stack>
        {!backup && (
          <FileInput
            label="Archivo de respaldo"
            placeholder="Elige el archivo .db"
            value={file}
            onChange={(f) => (setFile(f), preview.reset(), apply.reset())}
            clearable
          />
        )}
        {apply.isSuccess ? (
          <>
            <Alert color="green" title="Datos de extensiones restaurados" />
            <Plan report={apply.data} />
          </>
        ) : (
          plan && (
            <>
              <Plan report={plan} />
              {plan.needsConfirmation && (
                <Checkbox
                  label="Entiendo que cambian versiones de extensiones instaladas"
                  checked={confirmed}
                  onChange={(e) => setConfirmed(e.currentTarget.checked)}
                />
              )}
            </>
          )
        )}
        {preview.isError && <Problem error={preview.error} />}
        {apply.isError && <Problem error={apply.error} />}
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            {apply.isSuccess ? 'Cerrar' : 'Cancelar'}
          </Button>
          {!apply.isSuccess &&
            (plan ? (
              <Button
                color="red"
                loading={apply.isPending}
                disabled={!source || (plan.needsConfirmation && !confirmed)}
                onClick={() => source && apply.mutate(source)}
              >
                Restaurar
              </Button>
            ) : (
              <Button loading={preview.isPending} disabled={!source} onClick={() => source && preview.mutate(source)}>
                Ver qué cambia
              </Button>
            ))}
        </Group>
      </Stack>
    </Modal>
  );
}

function Plan({ report }: { report: ExtensionRestoreReport }) {
  const groups: [string, string[]][] = [
    ['Se restauran', report.restored],
    ['Se concilian', report.reconciled],
    ['Se crean', report.created],
  ];
  const nothing = groups.every(([, ids]) => ids.length === 0) && report.rejected.length === 0;
  if (nothing) return <Text size="sm">El respaldo no trae datos de extensiones.</Text>;
  return (
    <Stack gap="xs">
      {groups
        .filter(([, ids]) => ids.length > 0)
        .map(([title, ids]) => (
          <Text key={title} size="sm">
            <b>{title}:</b> {ids.join(', ')}
          </Text>
        ))}
      {report.rejected.length > 0 && (
        <>
          <Text size="sm" fw={600}>
            No se restauran:
          </Text>
          <List size="sm">
            {report.rejected.map((r) => (
              <List.Item key={r.id}>
                {r.name || r.id} ({r.version}
                {r.currentVersion ? `, instalada ${r.currentVersion}` : ''}): {r.reason}
              </List.Item>
            ))}
          </List>
        </>
      )}
    </Stack>
  );
}
