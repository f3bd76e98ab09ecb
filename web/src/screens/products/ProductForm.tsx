import { ActionIcon, Button, Group, Modal, Select, SimpleGrid, Stack, Text, TextInput, Textarea } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import type { FieldValue } from '../../api/fields';
import { productsApi, type Product, type ProductInput, productKeys } from '../../api/products';
import { useProviders } from '../../api/providers';
import { holds } from '../../app/screens';
import { useShell } from '../../app/shellContext';
import { FieldInputs, useFieldDefs } from '../../components/Fields';
import { codeField, shortCodeNote } from '../../components/formScans';
import { MoneyInput } from '../../components/MoneyInput';
import { Problem } from '../../components/Problem';
import { moneyText, QtyInput, qtyText } from '../../components/QtyInput';
import { parseMoney, parseQty, readQty } from '../../format/units';
import { FormActions, listed } from '../../components/FormActions';
import { ProviderForm } from '../providers/ProviderForm';
import { NameInput } from '../../components/NameInput';

export const unitOptions = [
  { value: 'piece', label: 'Pieza' },
  { value: 'kg', label: 'Kilogramo' },
  { value: 'l', label: 'Litro' },
];

interface CostRow {
  providerId: string;
  cost: string;
}

// A new product, or the changes to one: its providers, each with the cost it
// charges, the first being the main one.
export function ProductForm({ product, onClose }: { product?: Product; onClose: () => void }) {
  const client = useQueryClient();
  const { flags, profile } = useShell();
  const providers = useProviders();
  // A provider registered from here, over the form, which keeps what was typed.
  const [providerFor, setProviderFor] = useState<number | null>(null);
  const defs = useFieldDefs('product');
  const [name, setName] = useState(product?.name ?? '');
  const [sku, setSku] = useState(product?.sku ?? '');
  const [description, setDescription] = useState(product?.description ?? '');
  const [price, setPrice] = useState(moneyText(product?.priceCents));
  const [unit, setUnit] = useState(product?.unit || 'piece');
  const [minStock, setMinStock] = useState(product ? qtyText(product.minStockMilli) : '');
  const [targetStock, setTargetStock] = useState(product ? qtyText(product.targetStockMilli) : '');
  const [stock, setStock] = useState('');
  const [lotCode, setLotCode] = useState('');
  const [expires, setExpires] = useState('');
  const [externalId, setExternalId] = useState(product?.externalId ?? '');
  const [fields, setFields] = useState<FieldValue[]>([]);
  const [rows, setRows] = useState<CostRow[]>(() => {
    if (!product) return [{ providerId: '', cost: '' }];
    const others = (product.providers ?? []).filter((p) => p.id !== product.provider.id);
    return [
      { providerId: product.provider.id, cost: moneyText(product.costCents) },
      ...others.map((p) => ({ providerId: p.id, cost: moneyText(p.costCents) })),
    ];
  });
  const setRow = (i: number, row: Partial<CostRow>) => setRows(rows.map((r, j) => (j === i ? { ...r, ...row } : r)));

  const chosen = rows.filter((r) => r.providerId);
  const costOf = (r: CostRow) => (r.cost.trim() === '' ? undefined : parseMoney(r.cost));
  const save = useMutation({
    mutationFn: async () => {
      const primary = chosen[0];
      const body: ProductInput = {
        name: name.trim(),
        sku: sku.trim(),
        description: description.trim(),
        priceCents: parseMoney(price) ?? 0,
        unit,
        costCents: primary ? costOf(primary) : undefined,
        minStockMilli: parseQty(minStock) ?? 0,
        targetStockMilli: parseQty(targetStock) ?? 0,
        idProvider: primary?.providerId ?? '',
        providerIds: chosen.map((r) => r.providerId),
        providerCosts: chosen.flatMap((r) => {
          const c = costOf(r);
          return c === undefined ? [] : [{ providerId: r.providerId, costCents: c }];
        }),
        externalId: externalId.trim(),
        fields: fields.length ? fields : undefined,
      };
      if (product) return productsApi.update({ ...body, id: product.id });
      return productsApi.create({
        ...body,
        stockMilli: parseQty(stock) ?? 0,
        ...(flags.lots && lotCode.trim()
          ? {
              initialLotCode: lotCode.trim(),
              initialExpiresAt: expires ? Date.parse(`${expires}T12:00:00`) : undefined,
            }
          : {}),
      });
    },
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: productKeys.all });
      const short = shortCodeNote(sku);
      if (short) notifications.show({ color: 'orange', message: short });
      onClose();
    },
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    save.mutate();
  };
  const providerData = (providers.data ?? []).map((p) => ({ value: p.id, label: p.name }));
  // The server answers a new provider without its id: it is the one of that name not listed before.
  async function providerSaved(row: number, name: string) {
    const before = new Set((providers.data ?? []).map((p) => p.id));
    const fresh = await providers.refetch();
    const made = (fresh.data ?? []).find((p) => !before.has(p.id) && p.name === name);
    if (made) setRows((all) => all.map((r, j) => (j === row ? { ...r, providerId: made.id } : r)));
  }
  const mayAddProvider = holds(profile, 'providers');
  const missing = (
    [
      [name.trim() === '', 'nombre'],
      [sku.trim() === '', 'código'],
      [parseMoney(price) === undefined, 'precio de venta'],
      [description.trim() === '', 'descripción'],
      [chosen.length === 0, 'proveedor principal'],
    ] as const
  )
    .filter(([lacks]) => lacks)
    .map(([, what]) => what);
  // A quantity the field refuses would otherwise be saved as 0.
  const unreadable = [stock, minStock, targetStock].some((t) => readQty(t).error !== undefined);
  const unitLabel = unitOptions.find((u) => u.value === unit)?.label.toLowerCase();

  return (
    <Modal opened onClose={onClose} title={product ? 'Editar producto' : 'Nuevo producto'} size="lg">
      <form onSubmit={submit}>
        <Stack>
          <NameInput label="Nombre" data-autofocus required value={name} onChange={setName} />
          <SimpleGrid cols={{ base: 1, xs: 2 }}>
            <TextInput
              label="Código (SKU)"
              required
              {...codeField}
              value={sku}
              onChange={(e) => setSku(e.currentTarget.value)}
            />
            <Select
              label="Unidad"
              allowDeselect={false}
              data={unitOptions}
              value={unit}
              onChange={(v) => v && setUnit(v)}
            />
            <MoneyInput label="Precio de venta" required value={price} onChange={setPrice} />
            {!product && <QtyInput label="Existencia inicial" value={stock} onChange={setStock} />}
            <QtyInput label="Existencia mínima" value={minStock} onChange={setMinStock} />
            <QtyInput
              label="Existencia ideal"
              description="Hasta dónde reabastecer"
              value={targetStock}
              onChange={setTargetStock}
            />
          </SimpleGrid>
          <Textarea
            label="Descripción"
            required
            autosize
            minRows={1}
            value={description}
            onChange={(e) => setDescription(e.currentTarget.value)}
          />

          <Stack gap={6}>
            <Text fw={600} size="sm">
              Proveedores y costos {unitLabel && `(por ${unitLabel})`}
            </Text>
            {rows.map((r, i) => (
              <Group key={i} gap="xs" wrap="nowrap" align="flex-end">
                <Select
                  label={i === 0 ? 'Proveedor principal' : `Proveedor ${i + 1}`}
                  required={i === 0}
                  placeholder="Elige un proveedor"
                  data={providerData.filter(
                    (p) => p.value === r.providerId || !rows.some((o) => o.providerId === p.value),
                  )}
                  value={r.providerId || null}
                  onChange={(v) => setRow(i, { providerId: v ?? '' })}
                  searchable
                  style={{ flex: 1 }}
                />
                <MoneyInput label="Costo" value={r.cost} onChange={(t) => setRow(i, { cost: t })} w={120} />
                {i > 0 && (
                  <ActionIcon
                    variant="subtle"
                    color="red"
                    size="lg"
                    aria-label={`Quitar proveedor ${i + 1}`}
                    onClick={() => setRows(rows.filter((_, j) => j !== i))}
                  >
                    ✕
                  </ActionIcon>
                )}
              </Group>
            ))}
            {providers.isSuccess && providerData.length === 0 && (
              <Text size="sm" c="dimmed">
                {mayAddProvider
                  ? 'Todavía no hay proveedores: registra el de este producto.'
                  : 'Todavía no hay proveedores: pide a quien lleva Proveedores que registre uno.'}
              </Text>
            )}
            <Group>
              <Button size="xs" variant="subtle" onClick={() => setRows([...rows, { providerId: '', cost: '' }])}>
                Otro proveedor
              </Button>
              {mayAddProvider && (
                <Button
                  size="xs"
                  variant="subtle"
                  onClick={() => {
                    const empty = rows.findIndex((r) => !r.providerId);
                    if (empty < 0) setRows([...rows, { providerId: '', cost: '' }]);
                    setProviderFor(empty < 0 ? rows.length : empty);
                  }}
                >
                  Registrar un proveedor nuevo
                </Button>
              )}
            </Group>
          </Stack>

          {!product && flags.lots && (
            <SimpleGrid cols={{ base: 1, xs: 2 }}>
              <TextInput
                label="Lote de la existencia inicial"
                value={lotCode}
                onChange={(e) => setLotCode(e.currentTarget.value)}
              />
              <TextInput
                label="Caduca"
                type="date"
                value={expires}
                onChange={(e) => setExpires(e.currentTarget.value)}
                disabled={!lotCode.trim()}
              />
            </SimpleGrid>
          )}
          <TextInput label="Clave externa" value={externalId} onChange={(e) => setExternalId(e.currentTarget.value)} />
          {defs.data && defs.data.length > 0 && (
            <FieldInputs
              defs={defs.data}
              values={[
                ...(product?.fields ?? []).filter((v) => !fields.some((f) => f.fieldId === v.fieldId)),
                ...fields,
              ]}
              onChange={setFields}
            />
          )}
          {save.isError && <Problem error={save.error} />}
          <FormActions
            onClose={onClose}
            disabled={missing.length > 0 || unreadable}
            why={
              missing.length > 0
                ? `Para guardar falta: ${listed(missing)}.`
                : 'Para guardar, corrige la existencia marcada.'
            }
            saving={save.isPending}
          />
        </Stack>
      </form>
      {/* Outside the product's form, so saving the provider does not send the product. */}
      {providerFor !== null && (
        <ProviderForm onClose={() => setProviderFor(null)} onSaved={(name) => void providerSaved(providerFor, name)} />
      )}
    </Modal>
  );
}
