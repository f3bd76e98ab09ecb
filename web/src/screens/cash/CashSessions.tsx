import '@mantine/core/styles/Table.css';
import '@mantine/core/styles/Tabs.css';
import '@mantine/core/styles/Badge.css';
import '@mantine/core/styles/SegmentedControl.css';
import '@mantine/core/styles/FloatingIndicator.css';
import '@mantine/core/styles/SimpleGrid.css';
import { Badge, Button, Group, Paper, SegmentedControl, Stack, Table, Text, TextInput, Title } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { Route, Switch, useLocation, useParams } from 'wouter';
import { RowLink } from '../../components/RowLink';
import { cashApi, type CashDay, cashKeys, useCashReport } from '../../api/cash';
import { paymentLabel } from '../../api/sales';
import { useShell } from '../../app/shellContext';
import { CashReportView } from '../../components/CashReportView';
import { CloseShiftForm } from '../../components/CloseShiftForm';
import { Loaded } from '../../components/Loaded';
import { TabbedScreen } from '../../components/TabbedScreen';
import { dayOf, formatDateTime } from '../../format/dates';
import { formatMoney } from '../../format/units';
import { TableCard } from '../../components/TableCard';

// The shifts of every till: the list, the day's summary, one shift's cut,
// closing a shift left open and printing its cut.
export default function CashSessions() {
  return (
    <Switch>
      <Route path="/:id">
        <SessionDetail />
      </Route>
      <Route>
        <TabbedScreen
          title="Cortes"
          tabs={[
            { value: 'list', label: 'Turnos', panel: <SessionList /> },
            { value: 'day', label: 'Resumen del día', panel: <Day /> },
          ]}
        />
      </Route>
    </Switch>
  );
}

function SessionList() {
  const { config } = useShell();
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [status, setStatus] = useState('');
  const list = useQuery({
    queryKey: cashKeys.list(from, to, status),
    queryFn: () => cashApi.list({ from, to, status }),
  });
  const registers = useQuery({ queryKey: cashKeys.registers, queryFn: cashApi.registers });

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
      <Loaded query={list} empty={(rows) => (rows.length === 0 ? 'No hay turnos en esas fechas.' : undefined)}>
        {(rows) => (
          <TableCard highlightOnHover aria-label="Turnos">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Cajero</Table.Th>
                <Table.Th>Apertura</Table.Th>
                <Table.Th>Estado</Table.Th>
                <Table.Th ta="right" visibleFrom="xs">
                  Contado
                </Table.Th>
                <Table.Th ta="right">Diferencia</Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {rows.map((s) => (
                <Table.Tr key={s.id}>
                  <Table.Td>
                    <RowLink href={`/${s.id}`}>{s.user}</RowLink>
                  </Table.Td>
                  <Table.Td>{formatDateTime(s.openedAt, config.timezone)}</Table.Td>
                  <Table.Td>
                    {/* Whole, not squeezed into "CE…" by the table on a phone. */}
                    <Badge color={s.closedAt ? 'gray' : 'green'} miw="max-content">
                      {s.closedAt ? 'Cerrado' : 'Abierto'}
                    </Badge>
                  </Table.Td>
                  <Table.Td ta="right" ff="monospace" visibleFrom="xs">
                    {s.countedCents !== undefined ? formatMoney(s.countedCents) : '—'}
                  </Table.Td>
                  <Table.Td
                    ta="right"
                    ff="monospace"
                    c={s.differenceCents ? (s.differenceCents < 0 ? 'red' : 'orange') : undefined}
                  >
                    {s.differenceCents !== undefined ? formatMoney(s.differenceCents) : '—'}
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

function Day() {
  const { config } = useShell();
  const [date, setDate] = useState(() => dayOf(Date.now(), config.timezone));
  const day = useQuery({ queryKey: cashKeys.day(date), queryFn: () => cashApi.day(date), enabled: date !== '' });
  return (
    <Stack>
      <TextInput type="date" label="Día" w={200} value={date} onChange={(e) => setDate(e.currentTarget.value)} />
      <Loaded query={day}>{(d) => <DaySummary day={d} />}</Loaded>
    </Stack>
  );
}

function DaySummary({ day }: { day: CashDay }) {
  const totals: [string, number][] = [
    ['Esperado', day.expectedCents],
    ['Contado', day.countedCents],
    ['Diferencia', day.differenceCents],
  ];
  return (
    <Stack>
      <Paper withBorder p="md">
        <Stack gap={4}>
          {day.byMethod.map((m) => (
            <Group key={m.method} justify="space-between">
              <Text>
                {paymentLabel(m.method)} ({m.count})
              </Text>
              <Text ff="monospace">{formatMoney(m.totalCents)}</Text>
            </Group>
          ))}
          {totals.map(([label, cents]) => (
            <Group key={label} justify="space-between">
              <Text fw={700}>{label}</Text>
              <Text ff="monospace" fw={700}>
                {formatMoney(cents)}
              </Text>
            </Group>
          ))}
          {day.openCount > 0 && (
            <Text size="sm" c="orange">
              {day.openCount} {day.openCount === 1 ? 'turno sigue abierto' : 'turnos siguen abiertos'}: no cuentan en el
              esperado.
            </Text>
          )}
        </Stack>
      </Paper>
      {day.reports.map((r) => (
        <Paper key={r.session.id} withBorder p="md">
          <RowLink href={`/${r.session.id}`}>{r.session.user}</RowLink>
          <CashReportView report={r} />
        </Paper>
      ))}
    </Stack>
  );
}

function SessionDetail() {
  const { id } = useParams<{ id: string }>();
  const [, navigate] = useLocation();
  const client = useQueryClient();
  const report = useCashReport(id);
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
      <Loaded query={report}>
        {(r) => (
          <Paper withBorder p="md" maw={640}>
            <CashReportView report={r} />
            {!r.session.closedAt && (
              <Stack mt="lg">
                <Title order={2} size="h4">
                  Cerrar este turno
                </Title>
                <CloseShiftForm
                  close={(body) => cashApi.close(id, body)}
                  expectedCents={r.expectedCents}
                  onClosed={(closed) => {
                    client.setQueryData(cashKeys.report(id), closed);
                    void client.invalidateQueries({ queryKey: cashKeys.lists });
                    void client.invalidateQueries({ queryKey: cashKeys.days });
                  }}
                />
              </Stack>
            )}
          </Paper>
        )}
      </Loaded>
    </Stack>
  );
}
