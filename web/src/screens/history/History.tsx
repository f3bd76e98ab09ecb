import '../../components/panelSheets';
import { Badge, Button, Group, Menu, SegmentedControl, SimpleGrid, Stack, Table, Text, Title } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { paymentLabel, type Sale } from '../../api/sales';
import { reportsApi, type HistoryPeriod } from '../../api/reports';
import { useShell } from '../../app/shellContext';
import { MoneyBars } from '../../components/MoneyBars';
import { Stat } from '../../components/Stat';
import { Loaded } from '../../components/Loaded';
import { dayOf, formatTime } from '../../format/dates';
import {
  addDays,
  addMonths,
  addWeeks,
  dayText,
  daysInMonth,
  isoWeekOf,
  isoWeekStart,
  parseDay,
  type Day,
} from '../../format/periods';
import { formatMoney } from '../../format/units';
import { hourOf, periodDays, periodTitle, saleNetCents } from './periods';
import { saveFile } from '../../api/request';
import { messageOf } from '../../components/Problem';
import { TableCard } from '../../components/TableCard';

type Kind = HistoryPeriod['kind'];

function periodOf(kind: Kind, d: Day): HistoryPeriod {
  if (kind === 'day') return { kind, ...d };
  if (kind === 'week') return { kind, ...isoWeekOf(d) };
  return { kind, year: d.year, month: d.month };
}

// A day that lies in the period, to move between kinds without losing place.
function anchorOf(p: HistoryPeriod): Day {
  if (p.kind === 'day') return { year: p.year, month: p.month, day: p.day };
  if (p.kind === 'week') return isoWeekStart(p.year, p.week);
  return { year: p.year, month: p.month, day: 1 };
}

function step(p: HistoryPeriod, n: number): HistoryPeriod {
  if (p.kind === 'day') return { kind: 'day', ...addDays(p, n) };
  if (p.kind === 'week') return { kind: 'week', ...addWeeks(p.year, p.week, n) };
  return { kind: 'month', ...addMonths(p.year, p.month, n) };
}

export default function History() {
  const { config } = useShell();
  // Read at each render on purpose: a page left open past midnight moves to the new day.
  // eslint-disable-next-line react-hooks/purity
  const today = parseDay(dayOf(Date.now(), config.timezone))!;
  const [period, setPeriod] = useState<HistoryPeriod>(() => periodOf('day', today));
  const sales = useQuery({
    queryKey: ['history', period],
    queryFn: () => reportsApi.history(period),
    placeholderData: keepPreviousData,
    staleTime: 0, // every till's sales change it without this page knowing
  });
  const atToday = JSON.stringify(period) === JSON.stringify(periodOf(period.kind, today));
  return (
    <Stack>
      <Title order={1} size="h2">
        Historial
      </Title>
      <Group justify="space-between" wrap="wrap">
        <SegmentedControl
          data={[
            { value: 'day', label: 'Día' },
            { value: 'week', label: 'Semana' },
            { value: 'month', label: 'Mes' },
          ]}
          value={period.kind}
          onChange={(k) => setPeriod(periodOf(k as Kind, anchorOf(period)))}
        />
        <Group gap="xs" wrap="nowrap">
          <Button variant="default" size="xs" aria-label="Periodo anterior" onClick={() => setPeriod(step(period, -1))}>
            ‹
          </Button>
          <Text fw={600} miw={150} ta="center">
            {periodTitle(period)}
          </Text>
          <Button variant="default" size="xs" aria-label="Periodo siguiente" onClick={() => setPeriod(step(period, 1))}>
            ›
          </Button>
          {!atToday && (
            <Button variant="subtle" size="xs" onClick={() => setPeriod(periodOf(period.kind, today))}>
              Hoy
            </Button>
          )}
        </Group>
        <Downloads period={period} />
      </Group>
      <Loaded query={sales}>{(rows) => <SalesOf period={period} sales={rows} timeZone={config.timezone} />}</Loaded>
    </Stack>
  );
}

const exportsOffered = [
  { name: 'sales', label: 'Ventas' },
  { name: 'sale-items', label: 'Renglones de venta' },
  { name: 'stock-moves', label: 'Movimientos de inventario' },
];

// The server's exports of the period shown, named as the server names them.
function Downloads({ period }: { period: HistoryPeriod }) {
  const [busy, setBusy] = useState(false);
  async function get(name: string, format: 'csv' | 'xlsx') {
    const { from, to } = periodDays(period);
    setBusy(true);
    try {
      saveFile(await reportsApi.exportFile(name, format, from, to));
    } catch (err) {
      notifications.show({ color: 'red', message: messageOf(err) });
    } finally {
      setBusy(false);
    }
  }
  return (
    <Menu position="bottom-end">
      <Menu.Target>
        <Button variant="default" size="xs" loading={busy}>
          Descargar
        </Button>
      </Menu.Target>
      <Menu.Dropdown>
        {exportsOffered.map((e) => [
          <Menu.Item key={`${e.name}-csv`} onClick={() => void get(e.name, 'csv')}>
            {e.label} (CSV)
          </Menu.Item>,
          <Menu.Item key={`${e.name}-xlsx`} onClick={() => void get(e.name, 'xlsx')}>
            {e.label} (Excel)
          </Menu.Item>,
        ])}
      </Menu.Dropdown>
    </Menu>
  );
}

// The period's takings per hour of the day, or per day of the week or month.
function barsOf(period: HistoryPeriod, sales: Sale[], timeZone: string) {
  const live = sales.filter((s) => !s.voidedAt);
  if (period.kind === 'day') {
    const hours = new Map<number, number>();
    for (const s of live) {
      const h = hourOf(s.createdAt, timeZone);
      hours.set(h, (hours.get(h) ?? 0) + saleNetCents(s));
    }
    const seen = [...hours.keys()];
    if (seen.length === 0) return [];
    const first = Math.min(...seen, 8);
    const last = Math.max(...seen, 20);
    return Array.from({ length: last - first + 1 }, (_, i) => ({
      label: `${first + i}h`,
      cents: hours.get(first + i) ?? 0,
    }));
  }
  const start = anchorOf(period);
  const length = period.kind === 'week' ? 7 : daysInMonth(period.year, period.month);
  const byDay = new Map<string, number>();
  for (const s of live) {
    const d = dayOf(s.createdAt, timeZone);
    byDay.set(d, (byDay.get(d) ?? 0) + saleNetCents(s));
  }
  const names = ['lu', 'ma', 'mi', 'ju', 'vi', 'sá', 'do'];
  return Array.from({ length }, (_, i) => {
    const d = addDays(start, i);
    return { label: period.kind === 'week' ? names[i] : String(d.day), cents: byDay.get(dayText(d)) ?? 0 };
  });
}

function SalesOf({ period, sales, timeZone }: { period: HistoryPeriod; sales: Sale[]; timeZone: string }) {
  const live = sales.filter((s) => !s.voidedAt);
  const total = live.reduce((sum, s) => sum + saleNetCents(s), 0);
  const bars = barsOf(period, sales, timeZone);

  return (
    <Stack>
      <SimpleGrid cols={{ base: 2, sm: 3 }} spacing="xs">
        <Stat label="Ventas" value={String(live.length)} />
        <Stat label="Vendido" value={formatMoney(total)} />
        <Stat label="Ticket promedio" value={live.length ? formatMoney(Math.round(total / live.length)) : '—'} />
      </SimpleGrid>
      {bars.length > 0 && (
        <MoneyBars title={period.kind === 'day' ? 'Ventas por hora' : 'Ventas por día'} bars={bars} />
      )}
      {sales.length === 0 ? (
        <Text c="dimmed">No hubo ventas en este periodo.</Text>
      ) : (
        <TableCard aria-label="Ventas" striped>
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Folio</Table.Th>
              <Table.Th>{period.kind === 'day' ? 'Hora' : 'Fecha'}</Table.Th>
              <Table.Th visibleFrom="sm">Cajero</Table.Th>
              <Table.Th visibleFrom="md">Cliente</Table.Th>
              <Table.Th visibleFrom="sm">Pago</Table.Th>
              <Table.Th ta="right">Total</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {[...sales]
              .sort((a, b) => b.createdAt - a.createdAt)
              .map((s) => (
                <Table.Tr key={s.id}>
                  <Table.Td ff="monospace">{s.folio}</Table.Td>
                  <Table.Td style={{ whiteSpace: 'nowrap' }}>
                    {period.kind === 'day'
                      ? formatTime(s.createdAt, timeZone)
                      : `${dayOf(s.createdAt, timeZone)} ${formatTime(s.createdAt, timeZone)}`}
                  </Table.Td>
                  <Table.Td visibleFrom="sm">{s.user}</Table.Td>
                  <Table.Td visibleFrom="md">{s.customerName ?? ''}</Table.Td>
                  <Table.Td visibleFrom="sm">{paymentLabel(s.paymentMethod)}</Table.Td>
                  <Table.Td ta="right" ff="monospace">
                    {s.voidedAt ? (
                      <Badge color="gray" size="sm">
                        Anulada
                      </Badge>
                    ) : (
                      formatMoney(saleNetCents(s))
                    )}
                  </Table.Td>
                </Table.Tr>
              ))}
          </Table.Tbody>
        </TableCard>
      )}
    </Stack>
  );
}
