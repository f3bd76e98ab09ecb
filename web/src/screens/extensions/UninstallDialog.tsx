import { Button, Checkbox, Group, Modal, Stack, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation } from '@tanstack/react-query';
import { useState } from 'react';
import { extensionsApi, type Extension } from '../../api/extensions';
import { ExtensionProblem } from './ExtensionProblem';

// One question before an uninstall: what happens to its data and to the
// custom fields it declared.
export function UninstallDialog({ ext, onClose, onDone }: { ext: Extension; onClose: () => void; onDone: () => void }) {
  const [keepData, setKeepData] = useState(false);
  const [deleteFields, setDeleteFields] = useState(false);
  const run = useMutation({
    mutationFn: () => extensionsApi.uninstall(ext.id, { keepData, deleteFields }),
    onSuccess: () => {
      notifications.show({ message: `Se desinstaló «${ext.name}».` });
      onClose();
      onDone();
    },
  });
  return (
    <Modal opened onClose={onClose} title={`Desinstalar «${ext.name}»`}>
      <Stack>
        <Text size="sm">
          Se quita la versión {ext.version} con sus permisos, vistas y botones. Antes se hace un respaldo de los datos
          de las extensiones.
        </Text>
        <Checkbox
          label="Conservar los datos"
          description={
            keepData
              ? 'Sus claves y su base de entidades se quedan; podrás borrarlas después en «Datos de extensiones desinstaladas».'
              : 'Se borran sus claves guardadas y su base de entidades.'
          }
          checked={keepData}
          onChange={(e) => setKeepData(e.currentTarget.checked)}
        />
        <Checkbox
          label="Borrar los campos personalizados que declaró"
          description={
            deleteFields
              ? 'Los campos y todos sus valores en productos, clientes y proveedores se borran.'
              : 'Los campos se quedan como campos de la tienda, con sus valores.'
          }
          checked={deleteFields}
          onChange={(e) => setDeleteFields(e.currentTarget.checked)}
        />
        {run.isError && <ExtensionProblem error={run.error} />}
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancelar
          </Button>
          <Button color="red" loading={run.isPending} onClick={() => run.mutate()}>
            Desinstalar
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
