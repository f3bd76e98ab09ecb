import { Alert, Stack, Title } from '@mantine/core';

// A screen whose service this server runs without: it says so once.
export function Unavailable({ title, notice, message }: { title: string; notice: string; message: string }) {
  return (
    <Stack>
      <Title order={1} size="h2">
        {title}
      </Title>
      <Alert color="yellow" title={notice}>
        {message}
      </Alert>
    </Stack>
  );
}
