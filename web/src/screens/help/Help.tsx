import '@mantine/core/styles/Accordion.css';
import '@mantine/core/styles/Badge.css';
import '@mantine/core/styles/Modal.css';
import '@mantine/core/styles/ModalBase.css';
import '@mantine/core/styles/Overlay.css';
import '@mantine/core/styles/SimpleGrid.css';
import '@mantine/core/styles/Stepper.css';
import { Accordion, Alert, Badge, Button, Group, Paper, SimpleGrid, Stack, Text, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { profileApi, type HelpVideo } from '../../api/profile';
import { useShell } from '../../app/shellContext';
import { answers } from './answers';
import { visibleCategories } from './categories';
import { TourDialog } from './TourDialog';
import { pending, toursFor, type TourDef } from './tours';

export default function Help() {
  const { profile, flags } = useShell();
  const videos = useQuery({ queryKey: ['help', 'videos'], queryFn: profileApi.helpVideos, staleTime: 10 * 60_000 });
  const shown = visibleCategories(profile, flags);
  const byCategory = (key: string) =>
    (videos.data?.videos ?? []).filter((v) => v.category === key).sort((a, b) => a.position - b.position);
  return (
    <Stack>
      <Title order={1} size="h2">
        Ayuda
      </Title>
      <Tours />
      {videos.data && !videos.data.online && videos.data.videos.length === 0 && (
        <Text size="sm" c="dimmed">
          Los videos se descargan cuando el servidor tiene internet.
        </Text>
      )}
      <Accordion multiple defaultValue={[shown[0]?.key ?? '']} variant="separated" aria-label="Temas de ayuda">
        {shown.map((c) => {
          const list = byCategory(c.key);
          return (
            <Accordion.Item key={c.key} value={c.key}>
              <Accordion.Control>
                <Group gap="xs">
                  <Text fw={600}>{c.title}</Text>
                  {list.length > 0 && (
                    <Badge variant="light" size="sm">
                      {list.length === 1 ? '1 video' : `${list.length} videos`}
                    </Badge>
                  )}
                </Group>
              </Accordion.Control>
              <Accordion.Panel>
                <Stack>
                  {list.length > 0 && (
                    <SimpleGrid cols={{ base: 1, md: 2 }}>
                      {list.map((v) => (
                        <Video key={v.id} video={v} />
                      ))}
                    </SimpleGrid>
                  )}
                  {(answers[c.key] ?? []).map((qa) => (
                    <div key={qa.q}>
                      <Text fw={600} size="sm">
                        {qa.q}
                      </Text>
                      <Text size="sm">{qa.a}</Text>
                    </div>
                  ))}
                </Stack>
              </Accordion.Panel>
            </Accordion.Item>
          );
        })}
      </Accordion>
    </Stack>
  );
}

function minutes(seconds: number): string {
  const m = Math.floor(seconds / 60);
  return `${m}:${String(seconds % 60).padStart(2, '0')}`;
}

function Video({ video: v }: { video: HelpVideo }) {
  return (
    <Paper withBorder p="xs">
      <Stack gap={4}>
        <video controls preload="none" poster={v.posterUrl} style={{ width: '100%', borderRadius: 4 }}>
          {v.sources.map((s) => (
            <source key={s.url} src={s.url} type={s.type} />
          ))}
        </video>
        <Group justify="space-between" wrap="nowrap">
          <Text size="sm" fw={600}>
            {v.title}
          </Text>
          {v.durationSeconds > 0 && (
            <Text size="xs" c="dimmed">
              {minutes(v.durationSeconds)}
            </Text>
          )}
        </Group>
        {v.description && (
          <Text size="xs" c="dimmed">
            {v.description}
          </Text>
        )}
      </Stack>
    </Paper>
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
