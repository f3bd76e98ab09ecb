import { Anchor, Badge, Button, Group, Paper, SimpleGrid, Stack, Tabs, Text, Title } from '@mantine/core';
import { Suspense } from 'react';
import { SlotFrame, slotTab, useSlotViews } from '../../extviews/slots';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { Link, useLocation } from 'wouter';
import { productsApi, type Product, productKeys, useProduct } from '../../api/products';
import { useShell } from '../../app/shellContext';
import { Loaded } from '../../components/Loaded';
import { PictureEditor } from '../../components/Picture';
import { Problem } from '../../components/Problem';
import { formatMoney, formatQty } from '../../format/units';
import { Kardex } from './Kardex';
import { ProductLots } from './ProductLots';
import { Presentations } from './Presentations';
import { ProductForm } from './ProductForm';
import { stockLabels } from './ProductList';
import { StockMoveForm } from './StockMoveForm';

export function ProductDetail({ id }: { id: string }) {
  const product = useProduct(id);
  return (
    <Stack>
      <Anchor component={Link} href="/" size="sm">
        ← Productos
      </Anchor>
      <Loaded query={product}>{(p) => <ProductView product={p} />}</Loaded>
    </Stack>
  );
}

function ProductView({ product: p }: { product: Product }) {
  const client = useQueryClient();
  const { flags } = useShell();
  const extensionTabs = useSlotViews('product');
  const [, navigate] = useLocation();
  const [editing, setEditing] = useState(false);
  const refresh = () => client.invalidateQueries({ queryKey: productKeys.all });
  const archive = useMutation({
    mutationFn: () => productsApi.archive(p.id, !p.archivedAt),
    onSuccess: (saved) => (client.setQueryData(productKeys.detail(p.id), saved), refresh()),
  });
  const remove = useMutation({
    mutationFn: () => productsApi.remove(p.id),
    onSuccess: () => (refresh(), navigate('/')),
  });
  const status = stockLabels[p.stockStatus];
  const facts: [string, string][] = [
    ['Precio', formatMoney(p.priceCents)],
    ['Costo', p.costCents == null ? 'Sin costo' : formatMoney(p.costCents)],
    ['Existencia', formatQty(p.stockMilli, p.unit)],
    ['Mínima / ideal', `${formatQty(p.minStockMilli, p.unit)} / ${formatQty(p.targetStockMilli, p.unit)}`],
    ['Proveedor', p.provider.name || '—'],
    ['Código', p.sku || '—'],
  ];
  return (
    <Stack>
      <Group align="flex-start" wrap="wrap" gap="lg">
        <PictureEditor kind="product-images" ownerId={p.id} version={p.imageVersion} alt={p.name} onChanged={refresh} />
        <Stack gap="xs" style={{ flex: '1 1 18rem' }}>
          <Group gap="xs">
            <Title order={1} size="h2">
              {p.name}
            </Title>
            {status && <Badge color={status.color}>{status.label}</Badge>}
            {p.archivedAt && <Badge color="gray">Archivado</Badge>}
          </Group>
          {p.description && <Text c="dimmed">{p.description}</Text>}
          <SimpleGrid cols={{ base: 2, md: 3 }} spacing="xs">
            {facts.map(([label, value]) => (
              <Paper key={label} withBorder p="xs">
                <Text size="xs" c="dimmed">
                  {label}
                </Text>
                <Text ff="monospace" fw={600}>
                  {value}
                </Text>
              </Paper>
            ))}
          </SimpleGrid>
          <Group gap="xs">
            <Button variant="light" onClick={() => setEditing(true)}>
              Editar
            </Button>
            <Button variant="default" loading={archive.isPending} onClick={() => archive.mutate()}>
              {p.archivedAt ? 'Restaurar' : 'Archivar'}
            </Button>
            <Button
              variant="subtle"
              color="red"
              loading={remove.isPending}
              onClick={() => window.confirm(`¿Borrar «${p.name}»? No se puede deshacer.`) && remove.mutate()}
            >
              Borrar
            </Button>
          </Group>
          {archive.isError && <Problem error={archive.error} />}
          {remove.isError && <Problem error={remove.error} />}
        </Stack>
      </Group>
      {editing && <ProductForm product={p} onClose={() => setEditing(false)} />}
      <Tabs defaultValue={p.kind === 'kit' ? 'kardex' : 'presentations'} keepMounted={false}>
        <Tabs.List>
          {p.kind !== 'kit' && <Tabs.Tab value="presentations">Presentaciones</Tabs.Tab>}
          <Tabs.Tab value="move">Mover existencia</Tabs.Tab>
          <Tabs.Tab value="kardex">Kardex</Tabs.Tab>
          {flags.lots && <Tabs.Tab value="lots">Lotes</Tabs.Tab>}
          {extensionTabs.map((s) => (
            <Tabs.Tab key={slotTab(s)} value={slotTab(s)}>
              {s.title}
            </Tabs.Tab>
          ))}
        </Tabs.List>
        {extensionTabs.map((s) => (
          <Tabs.Panel key={slotTab(s)} value={slotTab(s)} pt="md">
            <Suspense fallback={null}>
              <SlotFrame slot={s} params={{ productId: p.id }} />
            </Suspense>
          </Tabs.Panel>
        ))}
        <Tabs.Panel value="presentations" pt="md">
          <Presentations product={p} />
        </Tabs.Panel>
        <Tabs.Panel value="move" pt="md">
          <StockMoveForm product={p} />
        </Tabs.Panel>
        <Tabs.Panel value="kardex" pt="md">
          <Kardex product={p} />
        </Tabs.Panel>
        {flags.lots && (
          <Tabs.Panel value="lots" pt="md">
            <ProductLots product={p} />
          </Tabs.Panel>
        )}
      </Tabs>
    </Stack>
  );
}
