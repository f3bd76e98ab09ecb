import { Button, Group, Modal, NativeSelect, SimpleGrid, Stack, Switch, TextInput } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { printersApi, type SavedPrinter, printerKeys } from '../../api/printers';
import { NameInput } from '../../components/NameInput';
import { Problem } from '../../components/Problem';

const kinds = [
  { value: 'network', label: 'En red' },
  { value: 'windows-spooler', label: 'Impresora de Windows' },
  { value: 'linux-device', label: 'Dispositivo' },
];

export function kindTitle(kind: string): string {
  return kinds.find((k) => k.value === kind)?.label ?? kind;
}

const targetLabel: Record<string, [string, string]> = {
  network: ['Dirección', '192.168.1.50:9100'],
  'windows-spooler': ['Nombre en Windows', 'EPSON TM-T20'],
  'linux-device': ['Ruta del dispositivo', '/dev/usb/lp0'],
};

const widths = [
  { value: '32', label: '58 mm (32 columnas)' },
  { value: '48', label: '80 mm (48 columnas)' },
];

const codePages = [
  { value: '', label: 'Predeterminada' },
  { value: 'cp858', label: 'CP858 (con €)' },
  { value: 'cp850', label: 'CP850' },
  { value: 'cp437', label: 'CP437' },
];

// A printer to add (no id) or to change.
export function PrinterForm({ printer, onClose }: { printer: Partial<SavedPrinter>; onClose: () => void }) {
  const client = useQueryClient();
  const [p, setP] = useState<SavedPrinter>({
    id: '',
    name: '',
    kind: 'network',
    target: '',
    widthChars: 48,
    codePage: '',
    cut: true,
    openDrawer: false,
    skipLogo: false,
    ...printer,
  });
  const set = <K extends keyof SavedPrinter>(key: K, value: SavedPrinter[K]) =>
    setP((old) => ({ ...old, [key]: value }));
  const save = useMutation({
    mutationFn: () => (p.id ? printersApi.save(p) : printersApi.add(p)),
    onSuccess: async () => {
      await client.invalidateQueries({ queryKey: printerKeys.all });
      onClose();
    },
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    save.mutate();
  };
  const [targetName, targetHint] = targetLabel[p.kind] ?? ['Destino', ''];
  return (
    <Modal opened onClose={onClose} title={p.id ? 'Editar impresora' : 'Agregar impresora'}>
      <form onSubmit={submit}>
        <Stack>
          <NameInput label="Nombre" data-autofocus value={p.name} onChange={(v) => set('name', v)} />
          <NativeSelect
            label="Conexión"
            data={kinds}
            value={p.kind}
            onChange={(e) => set('kind', e.currentTarget.value)}
          />
          <TextInput
            label={targetName}
            placeholder={targetHint}
            value={p.target}
            onChange={(e) => set('target', e.currentTarget.value)}
          />
          <SimpleGrid cols={{ base: 1, xs: 2 }}>
            <NativeSelect
              label="Papel"
              data={widths}
              value={String(p.widthChars || 32)}
              onChange={(e) => set('widthChars', Number(e.currentTarget.value))}
            />
            <NativeSelect
              label="Tabla de caracteres"
              data={codePages}
              value={p.codePage}
              onChange={(e) => set('codePage', e.currentTarget.value)}
            />
          </SimpleGrid>
          <Switch label="Cortar el papel" checked={p.cut} onChange={(e) => set('cut', e.currentTarget.checked)} />
          <Switch
            label="Abrir el cajón al cobrar en efectivo"
            checked={p.openDrawer}
            onChange={(e) => set('openDrawer', e.currentTarget.checked)}
          />
          <Switch
            label="Imprimir sin el logo"
            checked={p.skipLogo}
            onChange={(e) => set('skipLogo', e.currentTarget.checked)}
          />
          {save.isError && <Problem error={save.error} />}
          <Group justify="flex-end">
            <Button variant="default" onClick={onClose}>
              Cancelar
            </Button>
            <Button type="submit" loading={save.isPending}>
              Guardar
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}
