import { extensionKeys } from '../../api/extensionViews';
import { Badge, Button, Checkbox, FileInput, Group, List, Modal, Stack, Switch, Table, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useRef, useState } from 'react';
import { useLocation } from 'wouter';
import { extensionsApi, type Extension, type Preview, type PreviewField } from '../../api/extensions';
import { ApiError } from '../../api/request';
import { TableCard } from '../../components/TableCard';
import { fileSize } from '../backups/text';
import { ExtensionProblem } from './ExtensionProblem';
import {
  entityLabel,
  fieldChangeLabel,
  fieldTypeLabel,
  grantedOf,
  permissionKey,
  permissionLabel,
  sensitiveReason,
  startsTicked,
} from './permissions';

// What was reviewed: the preview together with the very file it was made
// from, so that a confirmation never sends another file under it.
interface Reviewed {
  file: File;
  preview: Preview;
}

// Installs a new package or updates an installed extension: the chosen file
// goes to the preview first (as an update of `installed`, so that another
// extension's package is refused as such), and only the reviewed file is
// confirmed.
export function PackageDialog({ installed, onClose }: { installed?: Extension; onClose: () => void }) {
  const client = useQueryClient();
  const [, navigate] = useLocation();
  const [file, setFile] = useState<File | null>(null);
  const [reviewed, setReviewed] = useState<Reviewed | null>(null);
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [enabled, setEnabled] = useState(true);
  // The file chosen last: a preview of an earlier one that answers late is dropped.
  const chosen = useRef<File | null>(null);

  const preview = useMutation({
    mutationFn: (f: File) => extensionsApi.preview(f, installed?.id).then((p) => ({ file: f, preview: p })),
    onSuccess: (r) => {
      if (r.file !== chosen.current) return;
      setReviewed(r);
      setTicked(new Set(r.preview.permissions.filter(startsTicked).map(permissionKey)));
    },
  });
  const confirm = useMutation({
    mutationFn: ({ file: f, preview: p }: Reviewed) =>
      p.mode === 'install'
        ? extensionsApi.install(f, { sha256: p.sha256, granted: grantedOf(p.permissions, ticked), enabled })
        : extensionsApi.update(p.id, f, p.sha256),
    onSuccess: async (ext, { preview: p }) => {
      notifications.show({
        message:
          p.mode === 'install'
            ? `Se instaló «${ext.name}» ${ext.version}.`
            : `Se actualizó «${ext.name}» a ${ext.version}.`,
      });
      await client.invalidateQueries({ queryKey: extensionKeys.all });
      onClose();
      if (!installed) navigate(`/${encodeURIComponent(ext.id)}`);
    },
    onError: (err) => {
      // The file changed since it was reviewed: back to the preview.
      if (err instanceof ApiError && err.code === 'package-changed') setReviewed(null);
    },
  });

  const choose = (f: File | null) => {
    chosen.current = f;
    setFile(f);
    setReviewed(null);
    confirm.reset();
    preview.reset();
    if (f) preview.mutate(f);
  };

  const p = reviewed?.preview;
  return (
    <Modal
      opened
      onClose={onClose}
      title={installed ? `Actualizar «${installed.name}»` : 'Instalar una extensión'}
      size="xl"
    >
      <Stack>
        <FileInput
          label="Paquete de la extensión (.zip)"
          placeholder="Elige el archivo"
          accept=".zip,application/zip"
          value={file}
          onChange={choose}
          clearable
          data-autofocus
        />
        {preview.isPending && <Text size="sm">Revisando el paquete…</Text>}
        {preview.isError && <ExtensionProblem error={preview.error} />}
        {p && <PreviewView preview={p} ticked={ticked} setTicked={setTicked} />}
        {p?.mode === 'install' && (
          <Switch
            label="Activarla al instalar"
            checked={enabled}
            onChange={(e) => setEnabled(e.currentTarget.checked)}
          />
        )}
        {confirm.isError && <ExtensionProblem error={confirm.error} />}
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancelar
          </Button>
          {!reviewed && file && !preview.isPending && (
            <Button variant="light" onClick={() => preview.mutate(file)}>
              Revisar de nuevo
            </Button>
          )}
          {reviewed && p && (
            <Button loading={confirm.isPending} onClick={() => confirm.mutate(reviewed)}>
              {p.mode === 'install' ? 'Instalar' : `Actualizar a ${p.version}`}
            </Button>
          )}
        </Group>
      </Stack>
    </Modal>
  );
}

function PreviewView({
  preview: p,
  ticked,
  setTicked,
}: {
  preview: Preview;
  ticked: Set<string>;
  setTicked: (s: Set<string>) => void;
}) {
  const toggle = (key: string, on: boolean) => {
    const next = new Set(ticked);
    if (on) next.add(key);
    else next.delete(key);
    setTicked(next);
  };
  const install = p.mode === 'install';
  return (
    <Stack gap="sm" aria-label="Vista previa del paquete">
      <Group gap="xs">
        <Badge color={install ? 'blue' : 'grape'}>{install ? 'Instalación nueva' : 'Actualización'}</Badge>
        <Text fw={600}>{p.name}</Text>
        <Text size="sm" c="dimmed">
          {p.id}
        </Text>
      </Group>
      {p.description && <Text size="sm">{p.description}</Text>}
      <Text size="sm">
        Versión {install ? p.version : `${p.currentVersion} → ${p.version}`} · {fileSize(p.size)} · huella{' '}
        <Text span ff="monospace" title={p.sha256}>
          {p.sha256.slice(0, 12)}
        </Text>
      </Text>
      <Text fw={600} size="sm">
        Permisos que pide
      </Text>
      {p.permissions.length === 0 ? (
        <Text size="sm" c="dimmed">
          No pide ningún permiso.
        </Text>
      ) : install ? (
        <Stack gap={6}>
          {p.permissions.map((perm) => {
            const key = permissionKey(perm);
            return (
              <Checkbox
                key={key}
                checked={ticked.has(key)}
                onChange={(e) => toggle(key, e.currentTarget.checked)}
                label={
                  <Group gap={6} component="span">
                    <span>{permissionLabel(perm)}</span>
                    {perm.sensitive && (
                      <Badge size="xs" color="orange">
                        Sensible
                      </Badge>
                    )}
                  </Group>
                }
                description={perm.sensitive ? sensitiveReason(perm) : undefined}
              />
            );
          })}
        </Stack>
      ) : (
        <List size="sm" spacing={4}>
          {p.permissions.map((perm) => (
            <List.Item key={permissionKey(perm)}>
              {permissionLabel(perm)}{' '}
              {perm.sensitive && (
                <Badge size="xs" color="orange">
                  Sensible
                </Badge>
              )}{' '}
              {perm.status === 'new' ? (
                <Badge size="xs" color="yellow">
                  Nuevo: quedará pendiente de tu aprobación
                </Badge>
              ) : (
                <Badge size="xs" color={perm.granted ? 'green' : 'gray'}>
                  {perm.granted ? 'Se conserva concedido' : 'Se conserva sin conceder'}
                </Badge>
              )}
            </List.Item>
          ))}
        </List>
      )}
      {p.removed.length > 0 && (
        <>
          <Text fw={600} size="sm">
            Permisos que deja de pedir
          </Text>
          <List size="sm">
            {p.removed.map((r) => (
              <List.Item key={permissionKey(r)}>{permissionLabel(r)}</List.Item>
            ))}
          </List>
        </>
      )}
      {p.fields.length > 0 && <FieldChanges fields={p.fields} />}
      {p.fieldsReleased.length > 0 && (
        <>
          <Text fw={600} size="sm">
            Campos que ya no declara (quedan como campos de la tienda)
          </Text>
          <List size="sm">
            {p.fieldsReleased.map((f) => (
              <List.Item key={`${f.entity}/${f.key}`}>
                {f.label} ({entityLabel(f.entity)})
              </List.Item>
            ))}
          </List>
        </>
      )}
    </Stack>
  );
}

function FieldChanges({ fields }: { fields: PreviewField[] }) {
  return (
    <>
      <Text fw={600} size="sm">
        Campos personalizados
      </Text>
      <TableCard aria-label="Campos personalizados" fz="sm">
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Campo</Table.Th>
            <Table.Th>Tipo</Table.Th>
            <Table.Th>Qué pasa</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {fields.map((f) => (
            <Table.Tr key={`${f.entity}/${f.key}`}>
              <Table.Td>
                {f.label}
                <Text size="xs" c="dimmed">
                  {entityLabel(f.entity)} · {f.key}
                </Text>
              </Table.Td>
              <Table.Td>{fieldTypeLabel(f.type, f.multiple)}</Table.Td>
              <Table.Td>
                {fieldChangeLabel(f.change)}
                {f.from && (f.change === 'convert' || f.change === 'archive') && (
                  <Text size="xs">
                    Antes: {fieldTypeLabel(f.from.type, f.from.multiple)}. Valores que caben: {f.valid}; que no:{' '}
                    {f.invalid}.
                  </Text>
                )}
                {f.changes.length > 0 && f.change === 'update' && (
                  <Text size="xs" c="dimmed">
                    Cambia:{' '}
                    {f.changes
                      .map((c) => ({ label: 'nombre', options: 'opciones', order: 'orden' })[c] ?? c)
                      .join(', ')}
                  </Text>
                )}
              </Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </TableCard>
    </>
  );
}
