import {
  Badge,
  Button,
  Checkbox,
  Group,
  MultiSelect,
  Pagination,
  Select,
  Stack,
  Table,
  Text,
  TextInput,
} from '@mantine/core';
import { useDebouncedValue, useMediaQuery } from '@mantine/hooks';
import { keepPreviousData, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { productsApi, type ProductOrder, productKeys, rememberProduct } from '../../api/products';
import { useProviders } from '../../api/providers';
import { Loaded } from '../../components/Loaded';
import { Picture } from '../../components/Picture';
import { RowLink } from '../../components/RowLink';
import { formatMoney, formatQty } from '../../format/units';
import { ProductForm } from './ProductForm';
import { TableCard } from '../../components/TableCard';

const pageSize = 50;

export const stockLabels: Record<string, { label: string; color: string }> = {
  ok: { label: 'Con existencia', color: 'green' },
  low: { label: 'Bajo', color: 'yellow' },
  out: { label: 'Agotado', color: 'red' },
};

// The catalogue a page at a time, so thousands of products cost one page.
export function ProductList() {
  const client = useQueryClient();
  const [query, setQuery] = useState('');
  const [order, setOrder] = useState<ProductOrder>('name');
  const [archived, setArchived] = useState(false);
  const [noCost, setNoCost] = useState(false);
  const [providerIds, setProviderIds] = useState<string[]>([]);
  const [page, setPage] = useState(1);
  const [creating, setCreating] = useState(false);
  const [debounced] = useDebouncedValue(query.trim(), 250);
  // Phones show no thumbnails, so they fetch none.
  const wide = useMediaQuery('(min-width: 48em)');
  const providers = useProviders();
  const filters = { query: debounced, order, archived, noCost, providerIds };
  const list = useQuery({
    queryKey: productKeys.page(filters, page),
    queryFn: () => productsApi.page({ ...filters, limit: pageSize, offset: (page - 1) * pageSize }),
    placeholderData: keepPreviousData,
  });
  // Any change of filter goes back to the first page.
  const refilter =
    <T,>(set: (v: T) => void) =>
    (v: T) => (set(v), setPage(1));

  return (
    <Stack>
      <Group align="flex-end" wrap="wrap">
        <TextInput
          label="Buscar"
          placeholder="Nombre o código"
          value={query}
          onChange={(e) => (setQuery(e.currentTarget.value), setPage(1))}
          style={{ flex: '1 1 14rem' }}
        />
        <Select
          label="Orden"
          allowDeselect={false}
          w={150}
          data={[
            { value: 'name', label: 'Por nombre' },
            { value: 'newest', label: 'Más nuevos' },
            { value: 'oldest', label: 'Más antiguos' },
          ]}
          value={order}
          onChange={(v) => v && refilter(setOrder)(v as ProductOrder)}
        />
        <MultiSelect
          label="Proveedores"
          placeholder={providerIds.length ? undefined : 'Todos'}
          data={(providers.data ?? []).map((p) => ({ value: p.id, label: p.name }))}
          value={providerIds}
          onChange={refilter(setProviderIds)}
          maxValues={50}
          searchable
          clearable
          style={{ flex: '1 1 12rem' }}
        />
        <Button onClick={() => setCreating(true)}>Nuevo producto</Button>
      </Group>
      <Group gap="lg">
        <Checkbox label="Sin costo" checked={noCost} onChange={(e) => refilter(setNoCost)(e.currentTarget.checked)} />
        <Checkbox
          label="Incluir archivados"
          checked={archived}
          onChange={(e) => refilter(setArchived)(e.currentTarget.checked)}
        />
      </Group>
      {creating && <ProductForm onClose={() => setCreating(false)} />}
      <Loaded
        query={list}
        empty={(p) =>
          p.items.length > 0
            ? undefined
            : debounced || noCost || providerIds.length
              ? 'Ningún producto coincide.'
              : 'Todavía no hay productos.'
        }
      >
        {(p) => (
          <Stack>
            <TableCard highlightOnHover aria-label="Productos">
              <Table.Thead>
                <Table.Tr>
                  {wide && <Table.Th w={56} />}
                  <Table.Th>Producto</Table.Th>
                  <Table.Th visibleFrom="sm">Código</Table.Th>
                  <Table.Th ta="right">Precio</Table.Th>
                  <Table.Th ta="right" visibleFrom="md">
                    Costo
                  </Table.Th>
                  <Table.Th ta="right">Existencia</Table.Th>
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {p.items.map((item) => (
                  <Table.Tr key={item.id} onClickCapture={() => rememberProduct(client, item)}>
                    {wide && (
                      <Table.Td>
                        <Picture
                          kind="product-images"
                          ownerId={item.id}
                          version={item.imageVersion}
                          alt={item.name}
                          px={40}
                        />
                      </Table.Td>
                    )}
                    <Table.Td>
                      <RowLink href={`/${item.id}`}>{item.name}</RowLink>{' '}
                      {item.kind === 'kit' && <Badge size="xs">Kit</Badge>}{' '}
                      {item.archivedAt && (
                        <Badge color="gray" size="xs">
                          Archivado
                        </Badge>
                      )}
                    </Table.Td>
                    <Table.Td visibleFrom="sm" ff="monospace">
                      {item.sku}
                    </Table.Td>
                    <Table.Td ta="right" ff="monospace">
                      {formatMoney(item.priceCents)}
                    </Table.Td>
                    <Table.Td ta="right" ff="monospace" visibleFrom="md">
                      {item.costCents == null ? '—' : formatMoney(item.costCents)}
                    </Table.Td>
                    <Table.Td ta="right">
                      <Text
                        span
                        ff="monospace"
                        c={item.stockStatus === 'ok' ? undefined : stockLabels[item.stockStatus]?.color}
                      >
                        {formatQty(item.stockMilli, item.unit)}
                      </Text>
                    </Table.Td>
                  </Table.Tr>
                ))}
              </Table.Tbody>
            </TableCard>
            <Group justify="space-between">
              <Text size="sm" c="dimmed">
                {p.total} {p.total === 1 ? 'producto' : 'productos'}
              </Text>
              {p.total > pageSize && (
                <Pagination
                  total={Math.ceil(p.total / pageSize)}
                  value={page}
                  onChange={setPage}
                  size="sm"
                  siblings={0}
                  getControlProps={(c) => ({
                    'aria-label': c === 'previous' ? 'Página anterior' : c === 'next' ? 'Página siguiente' : c,
                  })}
                />
              )}
            </Group>
          </Stack>
        )}
      </Loaded>
    </Stack>
  );
}
