import { Alert, Button, Group, SegmentedControl, Select, SimpleGrid, Stack, Text, TextInput } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import type { MoveKind } from '../../api/inventory';
import { stockApi } from '../../api/inventory';
import { type Product, productKeys } from '../../api/products';
import { useShell } from '../../app/shellContext';
import { Problem } from '../../components/Problem';
import { QtyInput } from '../../components/QtyInput';
import { formatQty } from '../../format/units';

const kinds: { value: MoveKind; label: string; help: string }[] = [
  {
    value: 'adjust',
    label: 'Ajuste',
    help: 'Corrige la existencia registrada: suma o, con un signo menos, resta. El reporte de utilidad cuenta el ajuste como ganancia o pérdida; no es una compra a proveedor.',
  },
  { value: 'waste', label: 'Merma', help: 'Lo que se echó a perder o se rompió.' },
  { value: 'count', label: 'Conteo', help: 'Lo que hay en el anaquel; la diferencia se registra sola.' },
];

// A manual stock move: an adjustment, waste, or a count.
export function StockMoveForm({ product }: { product: Product }) {
  const client = useQueryClient();
  const { flags } = useShell();
  const [kind, setKind] = useState<MoveKind>('adjust');
  const [qty, setQty] = useState('');
  const [milli, setMilli] = useState<number>();
  const [reason, setReason] = useState('');
  const providers = [product.provider, ...(product.providers ?? []).filter((p) => p.id !== product.provider.id)];
  const [providerId, setProviderId] = useState(product.provider.id);
  const [lotCode, setLotCode] = useState('');
  const [expires, setExpires] = useState('');
  const [done, setDone] = useState<string>();

  const incoming = kind === 'adjust' && (milli ?? 0) > 0;
  const save = useMutation({
    mutationFn: () =>
      stockApi.move({
        productId: product.id,
        kind,
        ...(kind === 'count' ? { countedMilli: milli } : { deltaMilli: milli }),
        reason: reason.trim(),
        providerId: providerId || undefined,
        ...(incoming && flags.lots && lotCode.trim()
          ? { lotCode: lotCode.trim(), expiresAt: expires ? Date.parse(`${expires}T12:00:00`) : undefined }
          : {}),
      }),
    onSuccess: (r) => {
      setDone(
        r.move
          ? `Listo: ${formatQty(r.move.deltaMilli, product.unit)}; quedan ${formatQty(r.move.stockAfterMilli, product.unit)}.`
          : 'El conteo coincide con la existencia; no hubo movimiento.',
      );
      setQty('');
      setMilli(undefined);
      setReason('');
      setLotCode('');
      setExpires('');
      void client.invalidateQueries({ queryKey: productKeys.all });
    },
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    setDone(undefined);
    save.mutate();
  };
  const help = kinds.find((k) => k.value === kind)!.help;
  return (
    <form onSubmit={submit} aria-label="Mover existencia">
      <Stack maw={560}>
        <SegmentedControl
          data={kinds.map(({ value, label }) => ({ value, label }))}
          value={kind}
          onChange={(v) => setKind(v as MoveKind)}
          fullWidth
        />
        <Text size="sm" c="dimmed">
          {help} Hay {formatQty(product.stockMilli, product.unit)}.
        </Text>
        <SimpleGrid cols={{ base: 1, xs: 2 }}>
          <QtyInput
            label={kind === 'count' ? 'Cantidad contada' : 'Cantidad'}
            value={qty}
            onChange={(t, m) => (setQty(t), setMilli(m))}
          />
          {kind !== 'count' && providers.length > 0 && (
            <Select
              label="Proveedor"
              data={providers.map((p) => ({ value: p.id, label: p.name }))}
              value={providerId || null}
              onChange={(v) => setProviderId(v ?? '')}
              allowDeselect={false}
            />
          )}
        </SimpleGrid>
        <TextInput
          label="Motivo"
          required={kind !== 'count'}
          placeholder={kind === 'adjust' ? 'Compra, devolución al proveedor…' : undefined}
          value={reason}
          onChange={(e) => setReason(e.currentTarget.value)}
        />
        {incoming && flags.lots && (
          <SimpleGrid cols={{ base: 1, xs: 2 }}>
            <TextInput label="Lote" value={lotCode} onChange={(e) => setLotCode(e.currentTarget.value)} />
            <TextInput
              label="Caduca"
              type="date"
              value={expires}
              onChange={(e) => setExpires(e.currentTarget.value)}
              disabled={!lotCode.trim()}
            />
          </SimpleGrid>
        )}
        {save.isError && <Problem error={save.error} />}
        {done && (
          <Alert color="green" role="status">
            {done}
          </Alert>
        )}
        <Group>
          <Button
            type="submit"
            loading={save.isPending}
            disabled={milli === undefined || (kind !== 'count' && reason.trim() === '')}
          >
            Registrar
          </Button>
        </Group>
      </Stack>
    </form>
  );
}
