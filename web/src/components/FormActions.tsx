import { Button, Group } from '@mantine/core';

// The foot of a dialog's form: close without saving, or save.
export function FormActions({
  onClose,
  disabled,
  saving,
  closeLabel = 'Cancelar',
}: {
  onClose: () => void;
  disabled?: boolean;
  saving: boolean;
  closeLabel?: string;
}) {
  return (
    <Group justify="flex-end">
      <Button variant="default" onClick={onClose}>
        {closeLabel}
      </Button>
      <Button type="submit" disabled={disabled} loading={saving}>
        Guardar
      </Button>
    </Group>
  );
}
