import { ActionIcon, Button, FileButton, Group, Image, Paper, Stack, Text } from '@mantine/core';
import { useMutation, useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { imagesApi, type ImageKind, type ImageSize } from '../api/products';
import { Problem } from './Problem';

// A stored picture. The API wants the session's token, so the picture is
// fetched as a blob and shown through an object address of this page.
export function Picture({
  kind,
  ownerId,
  version,
  size = 'thumb',
  alt,
  px,
}: {
  kind: ImageKind;
  ownerId: string;
  version?: number;
  size?: ImageSize;
  alt: string;
  px: number;
}) {
  const blob = useQuery({
    queryKey: ['picture', kind, ownerId, size, version],
    queryFn: () => imagesApi.get(kind, ownerId, size, version!),
    enabled: !!version,
    staleTime: Infinity,
  });
  const [url, setUrl] = useState<string>();
  // The address lives exactly as long as this effect, which makes and revokes it.
  /* eslint-disable react-hooks/set-state-in-effect */
  useEffect(() => {
    if (!blob.data) return setUrl(undefined);
    const made = URL.createObjectURL(blob.data);
    setUrl(made);
    return () => URL.revokeObjectURL(made);
  }, [blob.data]);
  /* eslint-enable react-hooks/set-state-in-effect */
  const box = { width: px, height: px, flex: `0 0 ${px}px` };
  if (!url) {
    return (
      <Paper withBorder style={{ ...box, display: 'grid', placeItems: 'center' }} aria-label={`${alt}: sin foto`}>
        <Text size="xs" c="dimmed">
          Sin foto
        </Text>
      </Paper>
    );
  }
  return <Image src={url} alt={alt} radius="sm" fit="contain" style={box} />;
}

// A picture with its upload and removal.
export function PictureEditor({
  kind,
  ownerId,
  version,
  alt,
  onChanged,
}: {
  kind: ImageKind;
  ownerId: string;
  version?: number;
  alt: string;
  onChanged: () => void;
}) {
  const put = useMutation({ mutationFn: (file: File) => imagesApi.upload(kind, ownerId, file), onSuccess: onChanged });
  const drop = useMutation({ mutationFn: () => imagesApi.remove(kind, ownerId), onSuccess: onChanged });
  return (
    <Stack gap="xs" align="flex-start">
      <Picture kind={kind} ownerId={ownerId} version={version} size="full" alt={alt} px={160} />
      <Group gap="xs">
        <FileButton onChange={(f) => f && put.mutate(f)} accept="image/jpeg,image/png,image/webp">
          {(props) => (
            <Button size="xs" variant="light" loading={put.isPending} {...props}>
              {version ? 'Cambiar foto' : 'Subir foto'}
            </Button>
          )}
        </FileButton>
        {!!version && (
          <ActionIcon
            variant="subtle"
            color="red"
            aria-label="Quitar foto"
            loading={drop.isPending}
            onClick={() => drop.mutate()}
          >
            ✕
          </ActionIcon>
        )}
      </Group>
      {put.isError && <Problem error={put.error} />}
      {drop.isError && <Problem error={drop.error} />}
    </Stack>
  );
}
