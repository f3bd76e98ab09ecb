import { extensionKeys } from '../../api/extensionViews';
import { Stack, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { extensionsApi } from '../../api/extensions';
import { Loaded } from '../../components/Loaded';
import { fileSize } from '../backups/text';

export function ExtensionStorage({ id }: { id: string }) {
  const usage = useQuery({ queryKey: extensionKeys.storage(id), queryFn: () => extensionsApi.storage(id) });
  return (
    <Loaded query={usage}>
      {(u) => (
        <Stack maw={520}>
          <div>
            <Text size="sm">
              Claves: {u.keys.toLocaleString('es-MX')} de {u.quotaKeys.toLocaleString('es-MX')}
            </Text>
            <Meter value={u.keys} max={u.quotaKeys} label="Claves usadas" />
          </div>
          <div>
            <Text size="sm">
              Datos: {fileSize(u.bytes)} de {fileSize(u.quotaBytes)}
            </Text>
            <Meter value={u.bytes} max={u.quotaBytes} label="Datos usados" />
          </div>
          {u.entityBytes > 0 ? (
            <div>
              <Text size="sm">
                Base de entidades: {fileSize(u.entityBytes)} de {fileSize(u.quotaEntityBytes)}
              </Text>
              <Meter value={u.entityBytes} max={u.quotaEntityBytes} label="Base de entidades usada" />
            </div>
          ) : (
            <Text size="sm">Base de entidades: no tiene</Text>
          )}
        </Stack>
      )}
    </Loaded>
  );
}

// Use against a quota, as the browser draws a meter.
function Meter({ value, max, label }: { value: number; max: number; label: string }) {
  return <meter value={value} min={0} max={max || 1} high={0.9 * max} aria-label={label} style={{ width: '100%' }} />;
}
