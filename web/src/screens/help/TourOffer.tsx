import '@mantine/core/styles/List.css';
import '@mantine/core/styles/Modal.css';
import '@mantine/core/styles/ModalBase.css';
import '@mantine/core/styles/Overlay.css';
import { sessionKeys } from '../../api/session';
import { Button, Group, List, Modal, Stack, Text } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { profileApi } from '../../api/profile';
import { useShell } from '../../app/shellContext';
import { messageOf } from '../../components/Problem';
import { TourDialog } from './TourDialog';
import { pending, toursFor, type TourDef } from './tours';

// Offered once to a user who has seen no tour yet (the owner right after
// setting up the store): take them one after another, or not now. Either
// way each tour ends seen or skipped, so the offer does not come back; Ayuda
// keeps them to repeat.
export default function TourOffer() {
  const { profile, tours } = useShell();
  const client = useQueryClient();
  const [queue, setQueue] = useState<TourDef[] | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const ahead = toursFor(profile).filter((t) => pending(t, tours));
  const decline = useMutation({
    mutationFn: () => Promise.all(ahead.map((t) => profileApi.finishTour(t.id, 'skipped', t.version))),
    onSuccess: async () => {
      setDismissed(true);
      await client.invalidateQueries({ queryKey: sessionKeys.tours });
    },
  });
  if (dismissed) return null;
  // Each tour finished is recorded as it ends; the rest of the list still runs.
  if (queue) {
    const [tour, ...rest] = queue;
    if (!tour) return null;
    return <TourDialog key={tour.id} tour={tour} onClose={() => (rest.length ? setQueue(rest) : setDismissed(true))} />;
  }
  if (ahead.length === 0) return null;
  return (
    <Modal opened onClose={() => decline.mutate()} title="Recorridos guiados" centered>
      <Stack>
        <Text>Unos pasos cortos presentan cada parte de Quorvane:</Text>
        <List size="sm">
          {ahead.map((t) => (
            <List.Item key={t.id}>{t.title}</List.Item>
          ))}
        </List>
        <Text size="sm">Si ahora no, los encuentras después en Ayuda.</Text>
        {decline.isError && (
          <Text size="sm" c="red.8" role="alert">
            {messageOf(decline.error)}
          </Text>
        )}
        <Group justify="flex-end">
          <Button variant="default" onClick={() => decline.mutate()} loading={decline.isPending}>
            Ahora no
          </Button>
          <Button data-autofocus onClick={() => setQueue(ahead)}>
            Empezar
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
