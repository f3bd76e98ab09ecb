import '../../components/panelSheets';
import { Anchor, Badge, Button, Group, Stack, Table, Tabs, Text, TextInput, Title } from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Suspense } from 'react';
import { SlotFrame, slotTab, useProviderColumns, useSlotViews } from '../../extviews/slots';
import { useState } from 'react';
import { Link, Route, Switch as Routes, useLocation } from 'wouter';
import { providersApi, type Provider, providerKeys, useProviders } from '../../api/providers';
import { FieldDefinitions } from '../../components/Fields';
import { Loaded } from '../../components/Loaded';
import { Problem } from '../../components/Problem';
import { RowLink } from '../../components/RowLink';
import { TabbedScreen } from '../../components/TabbedScreen';
import { formatQty } from '../../format/units';
import { TableCard } from '../../components/TableCard';
import { ProviderForm } from './ProviderForm';

export default function Providers() {
  return (
    <Routes>
      <Route path="/:id">{(params) => <ProviderDetail id={params.id} />}</Route>
      <Route>
        <TabbedScreen
          title="Proveedores"
          tabs={[
            { value: 'list', label: 'Proveedores', panel: <ProviderList /> },
            { value: 'fields', label: 'Campos', panel: <FieldDefinitions entity="provider" /> },
          ]}
        />
      </Route>
    </Routes>
  );
}

function ProviderList() {
  const list = useProviders();
  const [query, setQuery] = useState('');
  const [creating, setCreating] = useState(false);
  const q = query.trim().toLowerCase();
  return (
    <Stack>
      <Group align="flex-end">
        <TextInput
          label="Buscar"
          placeholder="Nombre, teléfono o RFC"
          value={query}
          onChange={(e) => setQuery(e.currentTarget.value)}
          style={{ flex: '1 1 14rem' }}
        />
        <Button onClick={() => setCreating(true)}>Nuevo proveedor</Button>
      </Group>
      {creating && <ProviderForm onClose={() => setCreating(false)} />}
      <Loaded query={list} empty={(rows) => (rows?.length ? undefined : 'Todavía no hay proveedores.')}>
        {(rows) => {
          const shown = rows.filter(
            (p) => !q || [p.name, p.phone, p.rfc, p.email].some((t) => t.toLowerCase().includes(q)),
          );
          if (shown.length === 0) return <Text c="dimmed">Ningún proveedor coincide.</Text>;
          return <ProviderTable rows={shown} />;
        }}
      </Loaded>
    </Stack>
  );
}

function ProviderTable({ rows: shown }: { rows: Provider[] }) {
  const columns = useProviderColumns(shown.map((p) => p.id));
  return (
    <TableCard highlightOnHover aria-label="Proveedores">
      <Table.Thead>
        <Table.Tr>
          <Table.Th>Nombre</Table.Th>
          <Table.Th>Teléfono</Table.Th>
          <Table.Th visibleFrom="sm">Correo</Table.Th>
          <Table.Th visibleFrom="md">Crédito</Table.Th>
          {columns.map((c) => (
            <Table.Th key={slotTab(c.slot)}>{c.label}</Table.Th>
          ))}
        </Table.Tr>
      </Table.Thead>
      <Table.Tbody>
        {shown.map((p) => (
          <Table.Tr key={p.id}>
            <Table.Td>
              <RowLink href={`/${p.id}`}>{p.name}</RowLink>
            </Table.Td>
            <Table.Td>{p.phone}</Table.Td>
            <Table.Td visibleFrom="sm">{p.email}</Table.Td>
            <Table.Td visibleFrom="md">{p.creditDays ? `${p.creditDays} días` : 'Contado'}</Table.Td>
            {columns.map((c) => (
              <Table.Td key={slotTab(c.slot)}>{c.values[p.id] ?? ''}</Table.Td>
            ))}
          </Table.Tr>
        ))}
      </Table.Tbody>
    </TableCard>
  );
}

function ProviderDetail({ id }: { id: string }) {
  const list = useProviders();
  const provider = list.data?.find((p) => p.id === id);
  const history = useQuery({ queryKey: providerKeys.history(id), queryFn: () => providersApi.history(id) });
  const [editing, setEditing] = useState(false);
  const [, navigate] = useLocation();
  const client = useQueryClient();
  const remove = useMutation({
    mutationFn: () => providersApi.remove(id),
    onSuccess: () => (void client.invalidateQueries({ queryKey: providerKeys.all }), navigate('/')),
  });
  return (
    <Stack>
      <Anchor component={Link} href="/" size="sm">
        ← Proveedores
      </Anchor>
      <Loaded query={list}>
        {() =>
          !provider ? (
            <Text c="dimmed">El proveedor no existe.</Text>
          ) : (
            <Stack>
              <Group justify="space-between" align="flex-start">
                <Stack gap={2}>
                  <Title order={1} size="h2">
                    {provider.name}
                  </Title>
                  <Text c="dimmed" size="sm">
                    {[provider.phone, provider.email, provider.rfc, provider.legalName].filter(Boolean).join(' · ') ||
                      'Sin datos de contacto'}
                  </Text>
                  <Text size="sm">
                    {provider.creditDays ? `Crédito de ${provider.creditDays} días` : 'Pago de contado'}
                  </Text>
                  {provider.note && <Text size="sm">{provider.note}</Text>}
                </Stack>
                <Group gap="xs">
                  <Button variant="light" onClick={() => setEditing(true)}>
                    Editar
                  </Button>
                  <Button
                    variant="subtle"
                    color="red"
                    loading={remove.isPending}
                    onClick={() => window.confirm(`¿Borrar a «${provider.name}»?`) && remove.mutate()}
                  >
                    Borrar
                  </Button>
                </Group>
              </Group>
              {remove.isError && <Problem error={remove.error} />}
              {editing && <ProviderForm provider={provider} onClose={() => setEditing(false)} />}
            </Stack>
          )
        }
      </Loaded>
      <Title order={2} size="h4">
        Productos que surte
      </Title>
      <Loaded
        query={history}
        empty={(h) => (h.products.length ? undefined : 'Este proveedor todavía no surte productos.')}
      >
        {(h) => (
          <TableCard aria-label="Historial del proveedor">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Producto</Table.Th>
                <Table.Th ta="right">De este proveedor</Table.Th>
                <Table.Th ta="right" visibleFrom="sm">
                  Existencia total
                </Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {h.products.map((p) => (
                <Table.Tr key={p.id}>
                  <Table.Td>
                    <RowLink href={`~/almacen/${p.id}`}>{p.name}</RowLink>{' '}
                    {p.isPrimary && <Badge size="xs">Principal</Badge>}
                  </Table.Td>
                  <Table.Td ta="right" ff="monospace">
                    {formatQty(p.providerStockMilli, p.unit)}
                  </Table.Td>
                  <Table.Td ta="right" ff="monospace" visibleFrom="sm">
                    {formatQty(p.stockMilli, p.unit)}
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </TableCard>
        )}
      </Loaded>
      <ProviderExtensions providerId={id} />
    </Stack>
  );
}

// The extensions' views about this provider, one tab each.
function ProviderExtensions({ providerId }: { providerId: string }) {
  const views = useSlotViews('provider');
  if (views.length === 0) return null;
  return (
    <Tabs defaultValue={slotTab(views[0])} keepMounted={false}>
      <Tabs.List>
        {views.map((s) => (
          <Tabs.Tab key={slotTab(s)} value={slotTab(s)}>
            {s.title}
          </Tabs.Tab>
        ))}
      </Tabs.List>
      {views.map((s) => (
        <Tabs.Panel key={slotTab(s)} value={slotTab(s)} pt="md">
          <Suspense fallback={null}>
            <SlotFrame slot={s} params={{ providerId }} />
          </Suspense>
        </Tabs.Panel>
      ))}
    </Tabs>
  );
}
