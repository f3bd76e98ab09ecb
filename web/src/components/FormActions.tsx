import { Button, Group, Stack, Text } from '@mantine/core';
import { useId } from 'react';

// The foot of a dialog's form: close without saving, or save. A disabled
// save says what it waits for, so nobody is left guessing.
export function FormActions({
  onClose,
  disabled,
  saving,
  closeLabel = 'Cancelar',
  why,
}: {
  onClose: () => void;
  disabled?: boolean;
  saving: boolean;
  closeLabel?: string;
  why?: string;
}) {
  const id = useId();
  const said = disabled && why ? why : undefined;
  return (
    <Stack gap={6}>
      {said && (
        <Text id={id} size="sm" c="dimmed" ta="right">
          {said}
        </Text>
      )}
      <Group justify="flex-end">
        <Button variant="default" onClick={onClose}>
          {closeLabel}
        </Button>
        <Button type="submit" disabled={disabled} loading={saving} aria-describedby={said ? id : undefined}>
          Guardar
        </Button>
      </Group>
    </Stack>
  );
}

// "a, b y c", for what a form still needs.
export function listed(items: string[]): string {
  return new Intl.ListFormat('es', { style: 'long', type: 'conjunction' }).format(items);
}
