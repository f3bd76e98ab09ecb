import { sessionKeys } from '../../api/session';
import { Button, FileButton, Group, Image, Paper, Stack, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { logoUrl, settingsApi } from '../../api/settings';
import { messageOf } from '../../components/Problem';

// The store's logo, printed on tickets: shown, replaced or removed at once.
export function Logo({ version }: { version: number }) {
  const client = useQueryClient();
  const done = () => client.invalidateQueries({ queryKey: sessionKeys.config });
  const failed = (err: unknown) =>
    notifications.show({ color: 'red', title: 'No se pudo cambiar el logo', message: messageOf(err) });
  const upload = useMutation({ mutationFn: (f: File) => settingsApi.setLogo(f), onSuccess: done, onError: failed });
  const remove = useMutation({ mutationFn: settingsApi.removeLogo, onSuccess: done, onError: failed });
  return (
    <Group align="center" wrap="nowrap">
      <Paper withBorder w={96} h={96} p={4} style={{ display: 'grid', placeItems: 'center', flex: 'none' }}>
        {version > 0 ? (
          <Image src={logoUrl(version)} alt="Logo de la tienda" fit="contain" w="100%" h="100%" />
        ) : (
          <Text size="xs" c="dimmed" ta="center">
            Sin logo
          </Text>
        )}
      </Paper>
      <Stack gap={6}>
        <Text size="sm" c="dimmed">
          JPG, PNG o WebP de hasta 10 MB; se ajusta a 512 × 512.
        </Text>
        <Group gap="xs">
          <FileButton accept="image/png,image/jpeg,image/webp" onChange={(f) => f && upload.mutate(f)}>
            {(props) => (
              <Button {...props} size="compact-sm" variant="default" loading={upload.isPending}>
                {version > 0 ? 'Cambiar logo' : 'Subir logo'}
              </Button>
            )}
          </FileButton>
          {version > 0 && (
            <Button
              size="compact-sm"
              variant="subtle"
              color="red"
              loading={remove.isPending}
              onClick={() => remove.mutate()}
            >
              Quitar
            </Button>
          )}
        </Group>
      </Stack>
    </Group>
  );
}
