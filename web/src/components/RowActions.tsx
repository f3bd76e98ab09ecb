import { ActionIcon, Button, Group } from '@mantine/core';

// A row's edit button and its delete, which asks first.
export function RowActions({
  name,
  what,
  onEdit,
  onDelete,
}: {
  name: string;
  what: string;
  onEdit: () => void;
  onDelete: () => void;
}) {
  return (
    <Group gap={4} justify="flex-end" wrap="nowrap">
      <Button size="compact-xs" variant="subtle" onClick={onEdit}>
        Editar
      </Button>
      <ActionIcon
        variant="subtle"
        color="red"
        aria-label={`Borrar ${name}`}
        onClick={() => window.confirm(`¿Borrar ${what} «${name}»?`) && onDelete()}
      >
        ✕
      </ActionIcon>
    </Group>
  );
}
