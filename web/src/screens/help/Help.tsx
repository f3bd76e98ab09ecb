import '@mantine/core/styles/Badge.css';
import { Alert, Badge, Button, Group, Paper, Stack, Text, Title } from '@mantine/core';
import { useState } from 'react';
import { useShell } from '../../app/shellContext';
import { HelpTopics } from './HelpTopics';
import { TourDialog } from './TourDialog';
import { pending, toursFor, type TourDef } from './tours';

export default function Help() {
  return (
    <Stack>
      <Title order={1} size="h2">
        Ayuda
      </Title>
      <Tours />
      <HelpTopics />
    </Stack>
  );
}

// The guided tours of this user, with where each one stands.
function Tours() {
  const { profile, tours } = useShell();
  const [running, setRunning] = useState<TourDef | null>(null);
  const mine = toursFor(profile);
  const ahead = mine.filter((t) => pending(t, tours));
  return (
    <Paper withBorder p="sm">
      <Stack gap="xs">
        <Text fw={600}>Recorridos guiados</Text>
        {ahead.length > 0 && tours && (
          <Alert color="blue" p="xs">
            Tienes {ahead.length === 1 ? 'un recorrido' : `${ahead.length} recorridos`} por ver.
          </Alert>
        )}
        {mine.map((t) => {
          const state = tours?.find((s) => s.tourId === t.id);
          const label = pending(t, tours) ? 'Sin ver' : state?.status === 'skipped' ? 'Omitido' : 'Visto';
          return (
            <Group key={t.id} justify="space-between" wrap="nowrap">
              <Group gap="xs" wrap="nowrap">
                <Text size="sm">{t.title}</Text>
                <Badge size="sm" variant="light" color={label === 'Sin ver' ? 'blue' : 'gray'}>
                  {label}
                </Badge>
              </Group>
              <Button
                size="compact-sm"
                variant="default"
                onClick={() => setRunning(t)}
                aria-label={`${label === 'Sin ver' ? 'Empezar' : 'Repetir'} el recorrido ${t.title}`}
              >
                {label === 'Sin ver' ? 'Empezar' : 'Repetir'}
              </Button>
            </Group>
          );
        })}
      </Stack>
      {running && <TourDialog tour={running} onClose={() => setRunning(null)} />}
    </Paper>
  );
}
