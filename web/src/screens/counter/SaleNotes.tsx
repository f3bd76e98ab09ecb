import { Alert, Text } from '@mantine/core';

// What changed in the sale under the cashier: prices and names read again
// from the server, products no longer sold, the sale ended in another tab.
export function SaleNotes({ notes, onClose }: { notes: string[]; onClose?: () => void }) {
  if (notes.length === 0) return null;
  return (
    <Alert color="orange" role="status" withCloseButton={!!onClose} closeButtonLabel="Entendido" onClose={onClose}>
      {notes.map((note) => (
        <Text key={note} size="sm">
          {note}
        </Text>
      ))}
    </Alert>
  );
}
