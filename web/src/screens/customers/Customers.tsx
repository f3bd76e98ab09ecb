import '@mantine/core/styles/Table.css';
import '@mantine/core/styles/Tabs.css';
import '@mantine/core/styles/Badge.css';
import '@mantine/core/styles/Modal.css';
import '@mantine/core/styles/ModalBase.css';
import '@mantine/core/styles/Overlay.css';
import '@mantine/core/styles/SegmentedControl.css';
import '@mantine/core/styles/FloatingIndicator.css';
import '@mantine/core/styles/SimpleGrid.css';
import { Badge, Button, Checkbox, Group, Paper, Stack, Table, Text, TextInput } from '@mantine/core';
import { useDebouncedValue } from '@mantine/hooks';
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { Route, Switch as Routes } from 'wouter';
import { RowLink } from '../../components/RowLink';
import {
  customersApi,
  type Receivables as ReceivablesReport,
  customerKeys,
  useCustomerList,
} from '../../api/customers';
import { useShell } from '../../app/shellContext';
import { Loaded } from '../../components/Loaded';
import { TabbedScreen } from '../../components/TabbedScreen';
import { formatDateTime } from '../../format/dates';
import { formatMoney } from '../../format/units';
import { CustomerDetail } from './CustomerDetail';
import { CustomerForm } from './CustomerForm';
import { balanceText, creditText } from '../../components/customerText';
import { TableCard } from '../../components/TableCard';

export default function Customers() {
  return (
    <Routes>
      <Route path="/:id">{(params) => <CustomerDetail id={params.id} />}</Route>
      <Route>
        <TabbedScreen
          title="Clientes"
          tabs={[
            { value: 'list', label: 'Clientes', panel: <CustomerList /> },
            { value: 'receivables', label: 'Cuentas por cobrar', panel: <Receivables /> },
          ]}
        />
      </Route>
    </Routes>
  );
}

function CustomerList() {
  const [query, setQuery] = useState('');
  const [archived, setArchived] = useState(false);
  const [creating, setCreating] = useState(false);
  const [debounced] = useDebouncedValue(query.trim(), 200);
  const list = useCustomerList(debounced, archived);
  return (
    <Stack>
      <Group align="flex-end" wrap="wrap">
        <TextInput
          label="Buscar"
          placeholder="Nombre o teléfono"
          value={query}
          onChange={(e) => setQuery(e.currentTarget.value)}
          style={{ flex: '1 1 14rem' }}
        />
        <Checkbox
          label="Incluir archivados"
          checked={archived}
          onChange={(e) => setArchived(e.currentTarget.checked)}
        />
        <Button onClick={() => setCreating(true)}>Nuevo cliente</Button>
      </Group>
      {creating && <CustomerForm onClose={() => setCreating(false)} />}
      <Loaded
        query={list}
        empty={(rows) =>
          rows.length > 0 ? undefined : debounced ? 'Ningún cliente coincide.' : 'Todavía no hay clientes.'
        }
      >
        {(rows) => (
          <TableCard highlightOnHover aria-label="Clientes">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Nombre</Table.Th>
                <Table.Th visibleFrom="sm">Teléfono</Table.Th>
                <Table.Th ta="right">Saldo</Table.Th>
                <Table.Th ta="right" visibleFrom="sm">
                  Crédito
                </Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {rows.map((c) => (
                <Table.Tr key={c.id}>
                  <Table.Td>
                    <RowLink href={`/${c.id}`}>{c.name}</RowLink>{' '}
                    {c.archivedAt && (
                      <Badge color="gray" size="xs">
                        Archivado
                      </Badge>
                    )}
                  </Table.Td>
                  <Table.Td visibleFrom="sm">{c.phone}</Table.Td>
                  <Table.Td ta="right" ff="monospace">
                    {balanceText(c)}
                  </Table.Td>
                  <Table.Td ta="right" visibleFrom="sm">
                    {creditText(c)}
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </TableCard>
        )}
      </Loaded>
    </Stack>
  );
}

function Receivables() {
  const { config } = useShell();
  const report = useQuery({ queryKey: customerKeys.receivables, queryFn: customersApi.receivables });
  return <Loaded query={report}>{(r) => <ReceivablesView report={r} timeZone={config.timezone} />}</Loaded>;
}

function ReceivablesView({ report: r, timeZone }: { report: ReceivablesReport; timeZone: string }) {
  const buckets: [string, keyof typeof r.aging][] = [
    ['0 a 30 días', 'current'],
    ['31 a 60', 'days31'],
    ['61 a 90', 'days61'],
    ['Más de 90', 'over90'],
  ];
  return (
    <Stack>
      <Group grow align="stretch" wrap="wrap">
        <Paper withBorder p="md">
          <Text size="sm" c="dimmed">
            Por cobrar
          </Text>
          <Text ff="monospace" fz="xl" fw={700}>
            {formatMoney(r.totalCents)}
          </Text>
        </Paper>
        <Paper withBorder p="md">
          <Text size="sm" c="dimmed">
            Saldos a favor de clientes
          </Text>
          <Text ff="monospace" fz="xl" fw={700}>
            {formatMoney(r.creditBalanceCents)}
          </Text>
        </Paper>
      </Group>
      {r.customers.length === 0 ? (
        <Text c="dimmed">Ningún cliente tiene saldo.</Text>
      ) : (
        <TableCard aria-label="Cuentas por cobrar">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Cliente</Table.Th>
              <Table.Th ta="right">Saldo</Table.Th>
              {buckets.map(([label]) => (
                <Table.Th key={label} ta="right" visibleFrom="md">
                  {label}
                </Table.Th>
              ))}
              <Table.Th visibleFrom="md">Cargo más antiguo</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {r.customers.map((row) => (
              <Table.Tr key={row.customer.id}>
                <Table.Td>
                  <RowLink href={`/${row.customer.id}`}>{row.customer.name}</RowLink>
                </Table.Td>
                <Table.Td ta="right" ff="monospace">
                  {formatMoney(row.customer.balanceCents)}
                </Table.Td>
                {buckets.map(([label, key]) => (
                  <Table.Td key={label} ta="right" ff="monospace" visibleFrom="md">
                    {formatMoney(row.aging[key])}
                  </Table.Td>
                ))}
                <Table.Td visibleFrom="md">
                  {row.oldestChargeAt ? formatDateTime(row.oldestChargeAt, timeZone) : '—'}
                </Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </TableCard>
      )}
    </Stack>
  );
}
