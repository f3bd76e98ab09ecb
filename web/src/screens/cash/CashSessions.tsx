import '@mantine/core/styles/Table.css';
import '@mantine/core/styles/Tabs.css';
import '@mantine/core/styles/Badge.css';
import '@mantine/core/styles/SegmentedControl.css';
import '@mantine/core/styles/SimpleGrid.css';
import { Badge, Button, Group, Paper, SegmentedControl, Stack, Table, Tabs, Text, TextInput, Title } from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { Link, Route, Switch, useLocation, useParams } from 'wouter';
import { cashApi, type CashReport } from '../../api/cash';
import { paymentLabel } from '../../api/sales';
import { useShell } from '../../app/shellContext';
import { CashReportView } from '../../components/CashReportView';
import { countOf, DenominationCount } from '../../components/DenominationCount';
import { Loading, Problem } from '../../components/Problem';
import { dayOf, formatDateTime } from '../../format/dates';
import { formatMoney } from '../../format/units';

// The shifts of every till: the list, the day's summary, one shift's cut,
// closing a shift left open and printing its cut.
export default function CashSessions() {
  return (
    <Switch>
      <Route path="/:id">
        <SessionDetail />
      </Route>
      <Route>
        <Overview />
      </Route>
    </Switch>
  );
}

function Overview() {
  const [tab, setTab] = useState<string | null>('list');
  return (
    <Stack>
      <Title order={1} size="h2">
        Cortes
      </Title>
      <Tabs value={tab} onChange={setTab} keepMounted={false}>
        <Tabs.List>
          <Tabs.Tab value="list">Turnos</Tabs.Tab>
          <Tabs.Tab value="day">Resumen del día</Tabs.Tab>
        </Tabs.List>
        <Tabs.Panel value="list" pt="md">
          <SessionList />
        </Tabs.Panel>
        <Tabs.Panel value="day" pt="md">
          <Day />
        </Tabs.Panel>
      </Tabs>
    </Stack>
  );
}

function SessionList() {
  const { config } = useShell();
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [status, setStatus] = useState('');
  const list = useQuery({
    queryKey: ['cash', 'list', from, to, status],
    queryFn: () => cashApi.list({ from, to, status }),
  });
  const registers = useQuery({ queryKey: ['cash', 'registers'], queryFn: cashApi.registers });

  return (
    <Stack>
      <Group align="flex-end" wrap="wrap">
        <TextInput type="date" label="Desde" value={from} onChange={(e) => setFrom(e.currentTarget.value)} />
        <TextInput type="date" label="Hasta" value={to} onChange={(e) => setTo(e.currentTarget.value)} />
        <SegmentedControl
          value={status}
          onChange={setStatus}
          data={[
            { value: '', label: 'Todos' },
            { value: 'open', label: 'Abiertos' },
            { value: 'closed', label: 'Cerrados' },
          ]}
        />
        {registers.data && (
          <Text size="sm" c="dimmed">
            Cajas abiertas ahora: {registers.data.open}
          </Text>
        )}
      </Group>
      {list.isPending ? (
        <Loading />
      ) : list.isError ? (
        <Problem error={list.error} retry={() => list.refetch()} />
      ) : list.data.length === 0 ? (
        <Text c="dimmed">No hay turnos en esas fechas.</Text>
      ) : (
        <Paper withBorder style={{ overflowX: 'auto' }}>
          <Table highlightOnHover aria-label="Turnos">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Cajero</Table.Th>
                <Table.Th>Apertura</Table.Th>
                <Table.Th>Estado</Table.Th>
                <Table.Th ta="right">Contado</Table.Th>
                <Table.Th ta="right">Diferencia</Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {list.data.map((s) => (
                <Table.Tr key={s.id}>
                  <Table.Td>
                    <Link href={`/${s.id}`}>{s.user}</Link>
                  </Table.Td>
                  <Table.Td>{formatDateTime(s.openedAt, config.timezone)}</Table.Td>
                  <Table.Td>
                    {s.closedAt ? <Badge color="gray">Cerrado</Badge> : <Badge color="green">Abierto</Badge>}
                  </Table.Td>
                  <Table.Td ta="right" ff="monospace">
                    {s.countedCents !== undefined ? formatMoney(s.countedCents) : '—'}
                  </Table.Td>
                  <Table.Td ta="right" ff="monospace" c={s.differenceCents ? (s.differenceCents < 0 ? 'red' : 'orange') : undefined}>
                    {s.differenceCents !== undefined ? formatMoney(s.differenceCents) : '—'}
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </Paper>
      )}
    </Stack>
  );
}

function Day() {
  const { config } = useShell();
  const [date, setDate] = useState(() => dayOf(Date.now(), config.timezone));
  const day = useQuery({ queryKey: ['cash', 'day', date], queryFn: () => cashApi.day(date), enabled: date !== '' });
  return (
    <Stack>
      <TextInput type="date" label="Día" w={200} value={date} onChange={(e) => setDate(e.currentTarget.value)} />
      {day.isPending ? (
        <Loading />
      ) : day.isError ? (
        <Problem error={day.error} retry={() => day.refetch()} />
      ) : (
        <Stack>
          <Paper withBorder p="md">
            <Stack gap={4}>
              {day.data.byMethod.map((m) => (
                <Group key={m.method} justify="space-between">
                  <Text>
                    {paymentLabel(m.method)} ({m.count})
                  </Text>
                  <Text ff="monospace">{formatMoney(m.totalCents)}</Text>
                </Group>
              ))}
              <Group justify="space-between">
                <Text fw={700}>Esperado</Text>
                <Text ff="monospace" fw={700}>
                  {formatMoney(day.data.expectedCents)}
                </Text>
              </Group>
              <Group justify="space-between">
                <Text fw={700}>Contado</Text>
                <Text ff="monospace" fw={700}>
                  {formatMoney(day.data.countedCents)}
                </Text>
              </Group>
              <Group justify="space-between">
                <Text fw={700}>Diferencia</Text>
                <Text ff="monospace" fw={700}>
                  {formatMoney(day.data.differenceCents)}
                </Text>
              </Group>
              {day.data.openCount > 0 && (
                <Text size="sm" c="orange">
                  {day.data.openCount} {day.data.openCount === 1 ? 'turno sigue abierto' : 'turnos siguen abiertos'}: no
                  cuentan en el esperado.
                </Text>
              )}
            </Stack>
          </Paper>
          {day.data.reports.map((r) => (
            <Paper key={r.session.id} withBorder p="md">
              <Group justify="space-between" mb="xs">
                <Link href={`/${r.session.id}`}>{r.session.user}</Link>
              </Group>
              <CashReportView report={r} />
            </Paper>
          ))}
        </Stack>
      )}
    </Stack>
  );
}

function SessionDetail() {
  const { id } = useParams<{ id: string }>();
  const [, navigate] = useLocation();
  const report = useQuery({ queryKey: ['cash', 'report', id], queryFn: () => cashApi.report(id) });
  return (
    <Stack>
      <Group>
        <Button variant="subtle" size="compact-sm" onClick={() => navigate('/')}>
          ← Cortes
        </Button>
      </Group>
      <Title order={1} size="h2">
        Corte de caja
      </Title>
      {report.isPending ? (
        <Loading />
      ) : report.isError ? (
        <Problem error={report.error} retry={() => report.refetch()} />
      ) : (
        <Paper withBorder p="md" maw={640}>
          <CashReportView report={report.data} />
          {!report.data.session.closedAt && <CloseOther id={id} />}
        </Paper>
      )}
    </Stack>
  );
}

// Closing another cashier's shift, counted by denomination or as a total.
function CloseOther({ id }: { id: string }) {
  const client = useQueryClient();
  const [counts, setCounts] = useState<Record<number, string>>({});
  const [note, setNote] = useState('');
  const count = countOf(counts);
  const close = useMutation({
    mutationFn: () => cashApi.close(id, { countedCents: count.totalCents, denominations: count.denominations, note }),
    onSuccess: (r: CashReport) => {
      client.setQueryData(['cash', 'report', id], r);
      void client.invalidateQueries({ queryKey: ['cash'] });
    },
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    close.mutate();
  };
  return (
    <form onSubmit={submit}>
      <Stack mt="lg">
        <Title order={2} size="h4">
          Cerrar este turno
        </Title>
        <DenominationCount counts={counts} onChange={setCounts} />
        <TextInput label="Nota" value={note} onChange={(e) => setNote(e.currentTarget.value)} />
        <Group justify="space-between">
          <Text>
            Contado <b>{formatMoney(count.totalCents)}</b>
          </Text>
          <Button type="submit" color="red" disabled={count.invalid} loading={close.isPending}>
            Cerrar turno
          </Button>
        </Group>
        {close.isError && <Problem error={close.error} />}
      </Stack>
    </form>
  );
}
