import { sessionKeys } from '../../api/session';
import { Button, Checkbox, Group, NativeSelect, SimpleGrid, Stack, TextInput, Textarea } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { settingsApi, type StoreSettings } from '../../api/settings';
import { Loaded } from '../../components/Loaded';
import { MoneyInput } from '../../components/MoneyInput';
import { NameInput } from '../../components/NameInput';
import { Problem } from '../../components/Problem';
import { Logo } from './Logo';

export function StoreForm() {
  const config = useQuery({ queryKey: sessionKeys.config, queryFn: settingsApi.config });
  return <Loaded query={config}>{(c) => <Form initial={c} />}</Loaded>;
}

// The zones the browser knows, with the stored one always among them.
function zones(current: string): string[] {
  const known = typeof Intl.supportedValuesOf === 'function' ? Intl.supportedValuesOf('timeZone') : [];
  const list = known.length > 0 ? [...known] : ['America/Mexico_City'];
  if (current && !list.includes(current)) list.unshift(current);
  return list;
}

function Form({ initial }: { initial: StoreSettings }) {
  const client = useQueryClient();
  const [c, setC] = useState(initial);
  const [limit, setLimit] = useState(
    initial.defaultCreditLimitCents != null ? (initial.defaultCreditLimitCents / 100).toFixed(2) : '',
  );
  const [margin, setMargin] = useState(String(initial.minMarginPct ?? 0));
  const set = <K extends keyof StoreSettings>(key: K, value: StoreSettings[K]) =>
    setC((old) => ({ ...old, [key]: value }));
  const save = useMutation({
    mutationFn: () => settingsApi.save({ ...c, minMarginPct: Number(margin.trim()) }),
    onSuccess: async () => {
      notifications.show({ message: 'Configuración guardada.' });
      await client.invalidateQueries({ queryKey: sessionKeys.config });
    },
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    save.mutate();
  };
  const unlimited = c.defaultCreditLimitCents === null;
  const marginOk = /^\d{1,2}$/.test(margin.trim());
  return (
    <form onSubmit={submit}>
      <Stack maw={720}>
        <Logo version={initial.logoVersion} />
        <SimpleGrid cols={{ base: 1, sm: 2 }}>
          <NameInput label="Nombre de la tienda" value={c.name} onChange={(v) => set('name', v)} />
          <TextInput
            label="RFC"
            autoCapitalize="characters"
            value={c.rfc}
            onChange={(e) => set('rfc', e.currentTarget.value.toUpperCase())}
          />
          <TextInput
            label="Teléfono"
            inputMode="tel"
            value={c.phone}
            onChange={(e) => set('phone', e.currentTarget.value)}
          />
          <NativeSelect
            label="Zona horaria"
            description="Los días de ventas y cortes se cuentan en esta zona."
            data={zones(c.timezone)}
            value={c.timezone || 'America/Mexico_City'}
            onChange={(e) => set('timezone', e.currentTarget.value)}
          />
        </SimpleGrid>
        <TextInput
          label="Dirección"
          maxLength={200}
          value={c.address}
          onChange={(e) => set('address', e.currentTarget.value)}
        />
        <Textarea
          label="Pie del ticket"
          autosize
          minRows={2}
          maxLength={300}
          value={c.receiptFooter}
          onChange={(e) => set('receiptFooter', e.currentTarget.value)}
        />
        <SimpleGrid cols={{ base: 1, sm: 2 }}>
          <TextInput
            label="Margen mínimo (%)"
            description="Al recibir mercancía avisa si el margen queda abajo."
            inputMode="numeric"
            value={margin}
            error={marginOk ? undefined : 'De 0 a 99'}
            onChange={(e) => setMargin(e.currentTarget.value)}
          />
          <Stack gap={6}>
            <MoneyInput
              label="Crédito para clientes nuevos"
              value={unlimited ? '' : limit}
              disabled={unlimited}
              onChange={(t, cents) => (setLimit(t), set('defaultCreditLimitCents', cents ?? 0))}
            />
            <Checkbox
              label="Sin límite"
              checked={unlimited}
              onChange={(e) =>
                set('defaultCreditLimitCents', e.currentTarget.checked ? null : Math.round(Number(limit) * 100) || 0)
              }
            />
          </Stack>
        </SimpleGrid>
        <TextInput
          label="Carpeta de respaldos"
          description="Vacía: la carpeta de datos del programa. Debe ser una ruta completa en la computadora del servidor."
          value={c.backupDir}
          onChange={(e) => set('backupDir', e.currentTarget.value)}
        />
        {save.isError && <Problem error={save.error} />}
        <Group justify="flex-end">
          <Button type="submit" loading={save.isPending} disabled={!marginOk}>
            Guardar
          </Button>
        </Group>
      </Stack>
    </form>
  );
}
