import {
  Badge,
  Button,
  Group,
  Paper,
  SegmentedControl,
  SimpleGrid,
  Stack,
  Tabs,
  Text,
  TextInput,
  Title,
} from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { useLocation } from 'wouter';
import { customersApi, type Customer, customerKeys } from '../../api/customers';
import { CustomerPayment } from '../../components/CustomerPayment';
import { MoneyInput } from '../../components/MoneyInput';
import { Loading, Problem } from '../../components/Problem';
import { Statement } from '../../components/Statement';
import { formatMoney } from '../../format/units';
import { CustomerForm } from './CustomerForm';
import { balanceText, creditText } from '../../components/customerText';

export function CustomerDetail({ id }: { id: string }) {
  const client = useQueryClient();
  const [, navigate] = useLocation();
  const [editing, setEditing] = useState(false);
  const customer = useQuery({ queryKey: customerKeys.detail(id), queryFn: () => customersApi.get(id) });
  const archive = useMutation({
    mutationFn: (archived: boolean) => customersApi.archive(id, archived),
    onSuccess: (c) => {
      client.setQueryData(customerKeys.detail(id), c);
      void client.invalidateQueries({ queryKey: customerKeys.lists });
    },
  });

  if (customer.isPending) return <Loading />;
  if (customer.isError) return <Problem error={customer.error} retry={() => customer.refetch()} />;
  const c = customer.data;
  const refresh = (updated: Customer) => client.setQueryData(customerKeys.detail(id), updated);

  return (
    <Stack>
      <Group>
        <Button variant="subtle" size="compact-sm" onClick={() => navigate('/')}>
          ← Clientes
        </Button>
      </Group>
      <Group justify="space-between" align="flex-start" wrap="wrap">
        <Stack gap={2}>
          <Title order={1} size="h2">
            {c.name} {c.archivedAt && <Badge color="gray">Archivado</Badge>}
          </Title>
          <Text c="dimmed">{[c.phone, c.note].filter(Boolean).join(' · ')}</Text>
        </Stack>
        <Group gap="xs">
          <Button variant="default" onClick={() => setEditing(true)}>
            Editar
          </Button>
          <Button variant="default" loading={archive.isPending} onClick={() => archive.mutate(!c.archivedAt)}>
            {c.archivedAt ? 'Restaurar' : 'Archivar'}
          </Button>
        </Group>
      </Group>
      {archive.isError && <Problem error={archive.error} />}
      <SimpleGrid cols={{ base: 1, sm: 2 }}>
        <Paper withBorder p="md">
          <Text size="sm" c="dimmed">
            Saldo
          </Text>
          <Text ff="monospace" fz="xl" fw={700} data-testid="balance">
            {balanceText(c)}
          </Text>
        </Paper>
        <Paper withBorder p="md">
          <Text size="sm" c="dimmed">
            Crédito
          </Text>
          <Text fz="lg">{creditText(c)}</Text>
        </Paper>
      </SimpleGrid>
      <Tabs defaultValue="statement" keepMounted={false}>
        <Tabs.List>
          <Tabs.Tab value="statement">Estado de cuenta</Tabs.Tab>
          <Tabs.Tab value="payment">Abono</Tabs.Tab>
          <Tabs.Tab value="adjust">Ajuste</Tabs.Tab>
        </Tabs.List>
        <Tabs.Panel value="statement" pt="md">
          <Statement customer={c} csv />
        </Tabs.Panel>
        <Tabs.Panel value="payment" pt="md">
          <Paper withBorder p="md" maw={480}>
            <CustomerPayment customer={c} onPaid={refresh} />
          </Paper>
        </Tabs.Panel>
        <Tabs.Panel value="adjust" pt="md">
          <Paper withBorder p="md" maw={480}>
            <Adjustment customer={c} />
          </Paper>
        </Tabs.Panel>
      </Tabs>
      {editing && <CustomerForm customer={c} onClose={() => setEditing(false)} />}
    </Stack>
  );
}

// A manual correction of the balance: a charge raises what the customer
// owes, a credit lowers it.
function Adjustment({ customer }: { customer: Customer }) {
  const client = useQueryClient();
  const [direction, setDirection] = useState<'charge' | 'credit'>('credit');
  const [text, setText] = useState('');
  const [cents, setCents] = useState<number | undefined>();
  const [note, setNote] = useState('');
  const adjust = useMutation({
    mutationFn: () =>
      customersApi.adjust(customer.id, direction === 'charge' ? (cents ?? 0) : -(cents ?? 0), note.trim()),
    onSuccess: () => {
      setText('');
      setCents(undefined);
      setNote('');
      void client.invalidateQueries({ queryKey: customerKeys.all });
    },
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    adjust.mutate();
  };
  return (
    <form onSubmit={submit}>
      <Stack>
        <SegmentedControl
          value={direction}
          onChange={(v) => setDirection(v as 'charge' | 'credit')}
          data={[
            { value: 'credit', label: 'Bajar el saldo' },
            { value: 'charge', label: 'Subir el saldo' },
          ]}
        />
        <MoneyInput label="Importe" value={text} onChange={(t, c) => (setText(t), setCents(c))} />
        <TextInput label="Motivo" value={note} onChange={(e) => setNote(e.currentTarget.value)} />
        {adjust.isError && <Problem error={adjust.error} />}
        {adjust.isSuccess && (
          <Text c="green">Ajuste registrado. Saldo: {formatMoney(adjust.data.balanceAfterCents)}</Text>
        )}
        <Button type="submit" disabled={!cents || cents <= 0 || note.trim() === ''} loading={adjust.isPending}>
          Registrar ajuste
        </Button>
      </Stack>
    </form>
  );
}
