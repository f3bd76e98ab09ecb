import '../../components/panelSheets';
import {
  ActionIcon,
  Badge,
  Button,
  Checkbox,
  Group,
  Modal,
  SegmentedControl,
  Select,
  SimpleGrid,
  Stack,
  Table,
  Text,
  TextInput,
  Textarea,
  Title,
} from '@mantine/core';
import { useDebouncedValue } from '@mantine/hooks';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { kitsApi, type Kit, type KitInput, kitKeys } from '../../api/inventory';
import { productsApi, productKeys } from '../../api/products';
import { useProviders } from '../../api/providers';
import { codeField } from '../../components/formScans';
import { Loaded } from '../../components/Loaded';
import { MoneyInput } from '../../components/MoneyInput';
import { Problem } from '../../components/Problem';
import { moneyText, QtyInput, qtyText } from '../../components/QtyInput';
import { formatMoney, formatQty, parseMoney, parseQty, readQty } from '../../format/units';
import { TableCard } from '../../components/TableCard';
import { FormActions } from '../../components/FormActions';

export default function Kits() {
  const [archived, setArchived] = useState(false);
  const [editing, setEditing] = useState<Kit | 'new' | null>(null);
  const [assembling, setAssembling] = useState<Kit | null>(null);
  const kits = useQuery({ queryKey: kitKeys.list(archived), queryFn: () => kitsApi.list(archived) });
  return (
    <Stack>
      <Title order={1} size="h2">
        Kits
      </Title>
      <Group justify="space-between">
        <Checkbox
          label="Incluir archivados"
          checked={archived}
          onChange={(e) => setArchived(e.currentTarget.checked)}
        />
        <Button onClick={() => setEditing('new')}>Nuevo kit</Button>
      </Group>
      <Loaded query={kits} empty={(k) => (k?.length ? undefined : 'Todavía no hay kits.')}>
        {(rows) => (
          <TableCard aria-label="Kits">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Kit</Table.Th>
                <Table.Th ta="right">Precio</Table.Th>
                <Table.Th ta="right" visibleFrom="sm">
                  Costo
                </Table.Th>
                <Table.Th ta="right">Disponibles</Table.Th>
                <Table.Th />
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {rows.map((k) => (
                <Table.Tr key={k.id}>
                  <Table.Td>
                    {k.name} <Badge size="xs">{k.mode === 'stocked' ? 'Armado' : 'Virtual'}</Badge>{' '}
                    {k.archivedAt && (
                      <Badge size="xs" color="gray">
                        Archivado
                      </Badge>
                    )}
                    <Text size="xs" c="dimmed">
                      {k.components.map((c) => `${formatQty(c.quantityMilli, c.unit)} ${c.name}`).join(' + ')}
                    </Text>
                  </Table.Td>
                  <Table.Td ta="right" ff="monospace">
                    {formatMoney(k.priceCents)}
                  </Table.Td>
                  <Table.Td ta="right" ff="monospace" visibleFrom="sm">
                    {k.costCents == null ? '—' : formatMoney(k.costCents)}
                  </Table.Td>
                  <Table.Td ta="right" ff="monospace">
                    {formatQty(k.availableMilli, k.unit)}
                  </Table.Td>
                  <Table.Td>
                    <Group gap={4} justify="flex-end" wrap="nowrap">
                      <Button size="compact-xs" variant="subtle" onClick={() => setEditing(k)}>
                        Editar
                      </Button>
                      {k.mode === 'stocked' && (
                        <Button size="compact-xs" variant="light" onClick={() => setAssembling(k)}>
                          Armar
                        </Button>
                      )}
                    </Group>
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </TableCard>
        )}
      </Loaded>
      {editing && <KitForm kit={editing === 'new' ? undefined : editing} onClose={() => setEditing(null)} />}
      {assembling && <Assemble kit={assembling} onClose={() => setAssembling(null)} />}
    </Stack>
  );
}

interface Row {
  componentId: string;
  name: string;
  qty: string;
}

function ComponentPicker({ onPick, taken }: { onPick: (id: string, name: string) => void; taken: string[] }) {
  const [search, setSearch] = useState('');
  const [q] = useDebouncedValue(search.trim(), 250);
  const found = useQuery({
    queryKey: productKeys.pick(q),
    queryFn: () =>
      productsApi.page({
        query: q,
        order: 'name',
        archived: false,
        noCost: false,
        providerIds: [],
        limit: 20,
        offset: 0,
      }),
  });
  const data = (found.data?.items ?? [])
    .filter((p) => p.kind !== 'kit' && !taken.includes(p.id))
    .map((p) => ({ value: p.id, label: p.name }));
  return (
    <Select
      label="Agregar componente"
      placeholder="Busca un producto"
      // A component's code scanned here searches for it.
      {...codeField}
      searchable
      searchValue={search}
      onSearchChange={setSearch}
      data={data}
      value={null}
      filter={({ options }) => options}
      onChange={(v) => {
        const p = found.data?.items.find((i) => i.id === v);
        if (p) onPick(p.id, p.name);
        setSearch('');
      }}
      nothingFoundMessage="Ningún producto coincide"
    />
  );
}

function KitForm({ kit, onClose }: { kit?: Kit; onClose: () => void }) {
  const client = useQueryClient();
  const providers = useProviders();
  const [mode, setMode] = useState<'virtual' | 'stocked'>(kit?.mode ?? 'virtual');
  const [name, setName] = useState(kit?.name ?? '');
  const [sku, setSku] = useState(kit?.sku ?? '');
  const [description, setDescription] = useState(kit?.description ?? '');
  const [price, setPrice] = useState(moneyText(kit?.priceCents));
  const [providerId, setProviderId] = useState(kit?.provider.id ?? '');
  const [rows, setRows] = useState<Row[]>(
    (kit?.components ?? []).map((c) => ({ componentId: c.componentId, name: c.name, qty: qtyText(c.quantityMilli) })),
  );
  const save = useMutation({
    mutationFn: () => {
      const body: KitInput = {
        mode,
        name: name.trim(),
        sku: sku.trim(),
        description: description.trim(),
        priceCents: parseMoney(price) ?? 0,
        idProvider: providerId,
        externalId: kit?.externalId ?? '',
        components: rows.map((r) => ({ componentId: r.componentId, quantityMilli: parseQty(r.qty) ?? 0 })),
      };
      return kit ? kitsApi.update(kit.id, body) : kitsApi.create(body);
    },
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: kitKeys.all });
      void client.invalidateQueries({ queryKey: productKeys.all });
      onClose();
    },
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    save.mutate();
  };
  return (
    <Modal opened onClose={onClose} title={kit ? 'Editar kit' : 'Nuevo kit'} size="lg">
      <form onSubmit={submit}>
        <Stack>
          <SegmentedControl
            data={[
              { value: 'virtual', label: 'Virtual: se arma al venderlo' },
              { value: 'stocked', label: 'Armado: tiene existencia' },
            ]}
            value={mode}
            onChange={(v) => setMode(v as 'virtual' | 'stocked')}
          />
          <TextInput label="Nombre" data-autofocus value={name} onChange={(e) => setName(e.currentTarget.value)} />
          <SimpleGrid cols={{ base: 1, xs: 2 }}>
            <TextInput
              label="Código (SKU)"
              {...codeField}
              value={sku}
              onChange={(e) => setSku(e.currentTarget.value)}
            />
            <MoneyInput label="Precio" value={price} onChange={setPrice} />
          </SimpleGrid>
          <Select
            label="Proveedor"
            data={(providers.data ?? []).map((p) => ({ value: p.id, label: p.name }))}
            value={providerId || null}
            onChange={(v) => setProviderId(v ?? '')}
            searchable
          />
          <Textarea
            label="Descripción"
            autosize
            minRows={1}
            value={description}
            onChange={(e) => setDescription(e.currentTarget.value)}
          />
          <Text fw={600} size="sm">
            Componentes
          </Text>
          {rows.map((r, i) => (
            <Group key={r.componentId} gap="xs" wrap="nowrap" align="flex-end">
              <Text style={{ flex: 1 }}>{r.name}</Text>
              <QtyInput
                aria-label={`Cantidad de ${r.name}`}
                value={r.qty}
                onChange={(t) => setRows(rows.map((o, j) => (j === i ? { ...o, qty: t } : o)))}
                w={110}
              />
              <ActionIcon
                variant="subtle"
                color="red"
                aria-label={`Quitar ${r.name}`}
                onClick={() => setRows(rows.filter((_, j) => j !== i))}
              >
                ✕
              </ActionIcon>
            </Group>
          ))}
          <ComponentPicker
            taken={rows.map((r) => r.componentId)}
            onPick={(id, n) => setRows([...rows, { componentId: id, name: n, qty: '1' }])}
          />
          {save.isError && <Problem error={save.error} />}
          <FormActions
            onClose={onClose}
            disabled={name.trim() === '' || rows.length === 0 || rows.some((r) => readQty(r.qty).error !== undefined)}
            saving={save.isPending}
          />
        </Stack>
      </form>
    </Modal>
  );
}

// Assembling takes the components out of stock and puts kits in; taking
// kits apart does the opposite.
function Assemble({ kit, onClose }: { kit: Kit; onClose: () => void }) {
  const client = useQueryClient();
  const [count, setCount] = useState('1');
  const run = useMutation({
    mutationFn: (undo: boolean) => kitsApi.assemble(kit.id, Number(count), undo),
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: kitKeys.all });
      void client.invalidateQueries({ queryKey: productKeys.all });
      onClose();
    },
  });
  const valid = /^\d+$/.test(count.trim()) && Number(count) > 0;
  return (
    <Modal opened onClose={onClose} title={`Armar ${kit.name}`}>
      <Stack>
        <Text size="sm">
          Hay {formatQty(kit.stockMilli, kit.unit)} armados; alcanza para armar{' '}
          {formatQty(kit.assemblableMilli, kit.unit)} más.
        </Text>
        <TextInput
          label="Kits"
          inputMode="numeric"
          data-autofocus
          value={count}
          onChange={(e) => setCount(e.currentTarget.value)}
        />
        {run.isError && <Problem error={run.error} />}
        <Group justify="flex-end">
          <Button
            variant="default"
            disabled={!valid}
            loading={run.isPending && run.variables}
            onClick={() => run.mutate(true)}
          >
            Desarmar
          </Button>
          <Button disabled={!valid} loading={run.isPending && !run.variables} onClick={() => run.mutate(false)}>
            Armar
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
