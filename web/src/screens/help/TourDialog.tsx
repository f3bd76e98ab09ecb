// Styles of what it draws, which load with it wherever the tour starts.
import '@mantine/core/styles/Modal.css';
import '@mantine/core/styles/ModalBase.css';
import '@mantine/core/styles/Overlay.css';
import '@mantine/core/styles/Stepper.css';
import { sessionKeys } from '../../api/session';
import { Button, Group, Modal, Stack, Stepper, Text } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { profileApi } from '../../api/profile';
import { messageOf } from '../../components/Problem';
import type { TourDef } from './tours';

// One tour step by step; finishing or skipping is recorded for this user.
export function TourDialog({ tour, onClose }: { tour: TourDef; onClose: () => void }) {
  const client = useQueryClient();
  const [step, setStep] = useState(0);
  const record = useMutation({
    mutationFn: (status: 'completed' | 'skipped') => profileApi.finishTour(tour.id, status, tour.version),
    onSuccess: async () => {
      await client.invalidateQueries({ queryKey: sessionKeys.tours });
      onClose();
    },
  });
  const last = step === tour.steps.length - 1;
  const current = tour.steps[step];
  return (
    <Modal opened onClose={() => record.mutate('skipped')} title={tour.title}>
      <Stack>
        <Stepper active={step} size="xs" onStepClick={setStep} aria-label="Pasos">
          {/* Each mark shows its number, so its name starts with it. */}
          {tour.steps.map((s, i) => (
            <Stepper.Step key={s.title} aria-label={`${i + 1}. ${s.title}`} />
          ))}
        </Stepper>
        <Text fw={600}>{current.title}</Text>
        <Text size="sm">{current.body}</Text>
        {record.isError && (
          <Text size="sm" c="red" role="alert">
            {messageOf(record.error)}
          </Text>
        )}
        <Group justify="space-between">
          <Button variant="subtle" color="gray" onClick={() => record.mutate('skipped')} disabled={record.isPending}>
            Saltar
          </Button>
          <Group gap="xs">
            {step > 0 && (
              <Button variant="default" onClick={() => setStep(step - 1)}>
                Atrás
              </Button>
            )}
            {last ? (
              <Button loading={record.isPending} onClick={() => record.mutate('completed')}>
                Terminar
              </Button>
            ) : (
              <Button onClick={() => setStep(step + 1)}>Siguiente</Button>
            )}
          </Group>
        </Group>
      </Stack>
    </Modal>
  );
}
