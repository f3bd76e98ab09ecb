import '@mantine/core/styles/Accordion.css';
import '@mantine/core/styles/Badge.css';
import '@mantine/core/styles/SimpleGrid.css';
import { Accordion, Badge, Group, Paper, SimpleGrid, Stack, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { profileApi, type HelpVideo } from '../../api/profile';
import { useShell } from '../../app/shellContext';
import { answers } from './answers';
import { visibleCategories } from './categories';

// The help videos and answers of the categories this user sees; `first`
// opens that category rather than the first one.
export function HelpTopics({ first }: { first?: string }) {
  const { profile, flags } = useShell();
  const videos = useQuery({ queryKey: ['help', 'videos'], queryFn: profileApi.helpVideos, staleTime: 10 * 60_000 });
  const shown = visibleCategories(profile, flags);
  const opened = shown.find((c) => c.key === first) ?? shown[0];
  const byCategory = (key: string) =>
    (videos.data?.videos ?? []).filter((v) => v.category === key).sort((a, b) => a.position - b.position);
  return (
    <Stack>
      {videos.data && !videos.data.online && videos.data.videos.length === 0 && (
        <Text size="sm" c="dimmed">
          Los videos se descargan cuando el servidor tiene internet.
        </Text>
      )}
      <Accordion multiple defaultValue={[opened?.key ?? '']} variant="separated" aria-label="Temas de ayuda">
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
