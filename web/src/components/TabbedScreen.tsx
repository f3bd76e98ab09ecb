import { Stack, Tabs, Title } from '@mantine/core';
import type { ReactNode } from 'react';

// A panel screen: its title and its tabs, each tab mounted while shown.
export function TabbedScreen({
  title,
  tabs,
}: {
  title: string;
  tabs: { value: string; label: string; panel: ReactNode }[];
}) {
  return (
    <Stack>
      <Title order={1} size="h2">
        {title}
      </Title>
      <Tabs defaultValue={tabs[0]?.value} keepMounted={false}>
        <Tabs.List>
          {tabs.map((t) => (
            <Tabs.Tab key={t.value} value={t.value}>
              {t.label}
            </Tabs.Tab>
          ))}
        </Tabs.List>
        {tabs.map((t) => (
          <Tabs.Panel key={t.value} value={t.value} pt="md">
            {t.panel}
          </Tabs.Panel>
        ))}
      </Tabs>
    </Stack>
  );
}
