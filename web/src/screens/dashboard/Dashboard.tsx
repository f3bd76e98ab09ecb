import '../../components/panelSheets';
import {
  ActionIcon,
  Button,
  Group,
  Menu,
  Paper,
  SegmentedControl,
  Select,
  SimpleGrid,
  Stack,
  Table,
  Text,
  Title,
} from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { keepPreviousData, useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { lazy, Suspense, useState, type ReactNode } from 'react';
import type { SlotView } from '../../api/extensionViews';
import { ApiError } from '../../api/request';
import {
  dashboardApi,
  reportsApi,
  type DashboardLayout,
  type DashboardWidget,
  type ProductProfit,
  type ProfitReport,
  dashboardKeys,
} from '../../api/reports';
import { paymentLabel } from '../../api/sales';
import { useSlotViews } from '../../extviews/slots';
import { useShell } from '../../app/shellContext';
import { MoneyBars } from '../../components/MoneyBars';
import { Loaded } from '../../components/Loaded';
import { messageOf, Problem } from '../../components/Problem';
import { dayOf } from '../../format/dates';
import { addDays, dayText, isoWeekStart, isoWeekOf, parseDay } from '../../format/periods';
import { formatMoney, formatQty } from '../../format/units';
import { Stat } from '../../components/Stat';
import {
  addExtensionWidget,
  addWidget,
  coreWidgets,
  extensionWidgetId,
  isCore,
  layoutFrom,
  missingWidgets,
  moveWidget,
  removeWidget,
  resizeWidget,
  setWidgetSettings,
} from './layout';
import classes from './Dashboard.module.css';

// Extensions' widgets load with the frame host, only when the layout has one.
const ExtensionWidget = lazy(() => import('../../extviews/Widget'));
const WidgetSettings = lazy(() => import('../../extviews/Widget').then((m) => ({ default: m.WidgetSettings })));

type Range = 'today' | 'week' | 'month' | '30';

function rangeOf(range: Range, todayText: string): [string, string] {
  const today = parseDay(todayText)!;
  if (range === 'today') return [todayText, todayText];
  if (range === 'week') {
    const { year, week } = isoWeekOf(today);
    return [dayText(isoWeekStart(year, week)), todayText];
  }
  if (range === 'month') return [dayText({ ...today, day: 1 }), todayText];
  return [dayText(addDays(today, -29)), todayText];
}

export default function Dashboard() {
  const client = useQueryClient();
  const stored = useQuery({ queryKey: dashboardKeys.layout, queryFn: dashboardApi.get, staleTime: 0 });
  const [draft, setDraft] = useState<DashboardLayout | null>(null);
  const save = useMutation({
    mutationFn: (layout: DashboardLayout) => dashboardApi.save(layout, stored.data?.version ?? 0),
    onSuccess: ({ version }, layout) => {
      client.setQueryData(dashboardKeys.layout, { layout, version });
      setDraft(null);
    },
    onError: (err) => {
      if (err instanceof ApiError && err.code === 'version-conflict') {
        // Another window saved first: show what it saved.
        notifications.show({ color: 'yellow', title: 'Inicio cambió', message: err.message });
        setDraft(null);
        void stored.refetch();
      }
    },
  });
  return (
    <Loaded query={stored}>
      {(data) => {
        const layout = draft ?? layoutFrom(data.layout);
        return (
          <Stack>
            <Group justify="space-between">
              <Title order={1} size="h2">
                Inicio
              </Title>
              {draft ? (
                <Group gap="xs">
                  <AddMenu layout={draft} onAdd={setDraft} />
                  <Button variant="default" onClick={() => setDraft(null)}>
                    Cancelar
                  </Button>
                  <Button loading={save.isPending} onClick={() => save.mutate(draft)}>
                    Guardar
                  </Button>
                </Group>
              ) : (
                <Button variant="default" onClick={() => (save.reset(), setDraft(layoutFrom(data.layout)))}>
                  Organizar
                </Button>
              )}
            </Group>
            {save.isError && !(save.error instanceof ApiError && save.error.code === 'version-conflict') && (
              <Problem error={save.error} />
            )}
            <Widgets layout={layout} editing={draft !== null} onChange={setDraft} />
          </Stack>
        );
      }}
    </Loaded>
  );
}

function AddMenu({ layout, onAdd }: { layout: DashboardLayout; onAdd: (l: DashboardLayout) => void }) {
  const missing = missingWidgets(layout);
  const extensions = useSlotViews('dashboard');
  if (missing.length === 0 && extensions.length === 0) return null;
  return (
    <Menu>
      <Menu.Target>
        <Button variant="light">Agregar</Button>
      </Menu.Target>
      <Menu.Dropdown>
        {missing.map((w) => (
          <Menu.Item key={w} onClick={() => onAdd(addWidget(layout, w))}>
            {coreWidgets[w].title}
          </Menu.Item>
        ))}
        {extensions.length > 0 && <Menu.Label>De extensiones</Menu.Label>}
        {extensions.map((slot) => (
          <Menu.Item key={extensionWidgetId(slot)} onClick={() => onAdd(addExtensionWidget(layout, slot))}>
            {slot.title}
            <Text size="xs" c="dimmed">
              {slot.extensionName} ·{' '}
              {(slot.sizes ?? ['md']).map((z) => sizeLabels[z as DashboardWidget['size']] ?? z).join(', ')} (
              {sizeLabels[slot.defaultSize as DashboardWidget['size']] ?? slot.defaultSize})
            </Text>
          </Menu.Item>
        ))}
      </Menu.Dropdown>
    </Menu>
  );
}

const sizeLabels: Record<DashboardWidget['size'], string> = {
  sm: 'Chico',
  md: 'Mediano',
  lg: 'Grande',
  wide: 'Ancho',
  xl: 'Completo',
};

function Widgets({
  layout,
  editing,
  onChange,
}: {
  layout: DashboardLayout;
  editing: boolean;
  onChange: (l: DashboardLayout) => void;
}) {
  const { config } = useShell();
  const [range, setRange] = useState<Range>('today');
  // Read at each render on purpose: a page left open past midnight moves to the new day.
  // eslint-disable-next-line react-hooks/purity
  const [from, to] = rangeOf(range, dayOf(Date.now(), config.timezone));
  const report = useQuery({
    queryKey: ['reports', 'profit', from, to],
    queryFn: () => reportsApi.profit(from, to),
    placeholderData: keepPreviousData,
    staleTime: 0, // every till's sales change it without this page knowing
  });
  const slots = useSlotViews('dashboard');
  const [settingsOf, setSettingsOf] = useState<{ instance: string; slot: SlotView } | null>(null);
  const slotOf = (widget: string) => slots.find((s) => extensionWidgetId(s) === widget);
  // Widgets of extensions not available now stay in the layout, undrawn.
  const shown = layout.widgets.filter((w) => isCore(w.widget) || slotOf(w.widget));
  return (
    <Stack>
      <SegmentedControl
        data={[
          { value: 'today', label: 'Hoy' },
          { value: 'week', label: 'Semana' },
          { value: 'month', label: 'Mes' },
          { value: '30', label: '30 días' },
        ]}
        value={range}
        onChange={(v) => setRange(v as Range)}
        aria-label="Periodo"
      />
      {shown.length === 0 && <Text c="dimmed">Inicio está vacío. Usa Organizar para agregar widgets.</Text>}
      <Loaded query={report}>
        {(r) => (
          <div className={classes.grid}>
            {shown.map((w, i) => (
              <div key={w.instance} className={classes[w.size]}>
                {editing && (
                  <Group gap={4} mb={4} wrap="nowrap">
                    <ActionIcon
                      variant="default"
                      aria-label="Subir"
                      disabled={i === 0}
                      onClick={() => onChange(moveWidget(layout, w.instance, -1))}
                    >
                      ↑
                    </ActionIcon>
                    <ActionIcon
                      variant="default"
                      aria-label="Bajar"
                      disabled={i === shown.length - 1}
                      onClick={() => onChange(moveWidget(layout, w.instance, 1))}
                    >
                      ↓
                    </ActionIcon>
                    <Select
                      size="xs"
                      w={110}
                      aria-label="Tamaño"
                      allowDeselect={false}
                      data={(slotOf(w.widget)?.sizes ?? (isCore(w.widget) ? Object.keys(sizeLabels) : ['md'])).map(
                        (value) => ({
                          value,
                          label: sizeLabels[value as DashboardWidget['size']] ?? value,
                        }),
                      )}
                      value={w.size}
                      onChange={(v) => v && onChange(resizeWidget(layout, w.instance, v as DashboardWidget['size']))}
                    />
                    {(slotOf(w.widget)?.settings?.length ?? 0) > 0 && (
                      <Button
                        size="compact-sm"
                        variant="default"
                        onClick={() => setSettingsOf({ instance: w.instance, slot: slotOf(w.widget)! })}
                      >
                        Ajustes
                      </Button>
                    )}
                    <ActionIcon
                      variant="subtle"
                      color="red"
                      aria-label="Quitar"
                      onClick={() => onChange(removeWidget(layout, w.instance))}
                    >
                      ✕
                    </ActionIcon>
                  </Group>
                )}
                {isCore(w.widget) ? (
                  <Widget widget={w} report={r} />
                ) : (
                  <Suspense fallback={null}>
                    <ExtensionWidget slot={slotOf(w.widget)!} widget={w} title={w.title || slotOf(w.widget)!.title} />
                  </Suspense>
                )}
              </div>
            ))}
          </div>
        )}
      </Loaded>
      {report.isError && <Text c="red">{messageOf(report.error)}</Text>}
      {settingsOf && (
        <Suspense fallback={null}>
          <WidgetSettings
            slot={settingsOf.slot}
            settings={layout.widgets.find((w) => w.instance === settingsOf.instance)?.settings ?? {}}
            onSave={(settings) => {
              onChange(setWidgetSettings(layout, settingsOf.instance, settings));
              setSettingsOf(null);
            }}
            onClose={() => setSettingsOf(null)}
          />
        </Suspense>
      )}
    </Stack>
  );
}

function change(now: number, before: number): string | undefined {
  if (before === 0) return undefined;
  const pct = Math.round(((now - before) / Math.abs(before)) * 100);
  return `${pct >= 0 ? '+' : ''}${pct}% contra el periodo anterior`;
}

// Lines sold without a cost add their whole amount to the gross profit.
function uncostedText(lines: number, cents: number): string {
  const what = lines === 1 ? '1 renglón vendido sin costo' : `${lines} renglones vendidos sin costo`;
  return `${what} (${formatMoney(cents)}) ${lines === 1 ? 'cuenta completo' : 'cuentan completos'} como ganancia.`;
}

function marginText(bp?: number): string {
  return bp === undefined ? '—' : `${(bp / 100).toFixed(1)}%`;
}

function Widget({ widget, report: r }: { widget: DashboardWidget; report: ProfitReport }) {
  const title = widget.title || (isCore(widget.widget) ? coreWidgets[widget.widget].title : widget.widget);
  const t = r.totals;
  const p = r.previous;
  switch (widget.widget) {
    case 'inicio:resumen':
      return (
        <Stack gap="xs">
          <SimpleGrid cols={{ base: 2, md: 4 }} spacing="xs">
            <Stat
              label="Ventas netas"
              value={formatMoney(t.netSalesCents)}
              hint={change(t.netSalesCents, p.netSalesCents)}
            />
            <Stat
              label="Ganancia bruta"
              value={formatMoney(t.grossProfitCents)}
              hint={change(t.grossProfitCents, p.grossProfitCents)}
            />
            <Stat label="Margen" value={marginText(t.grossMarginBp)} hint={`Antes: ${marginText(p.grossMarginBp)}`} />
            <Stat label="Tickets" value={String(t.salesCount)} hint={`Antes: ${p.salesCount}`} />
          </SimpleGrid>
          {r.coverage.uncostedLines > 0 && (
            <Text size="xs" c="orange">
              {uncostedText(r.coverage.uncostedLines, r.coverage.uncostedSalesCents)}
            </Text>
          )}
        </Stack>
      );
    case 'inicio:comparacion':
      return (
        <MoneyBars
          title={`${title} (${r.previousFrom === r.previousTo ? r.previousFrom : `${r.previousFrom} a ${r.previousTo}`})`}
          currentLabel="Este periodo"
          previousLabel="Periodo anterior"
          bars={[
            { label: 'Ventas', cents: t.netSalesCents, previous: p.netSalesCents },
            { label: 'Costo', cents: t.costOfSalesCents, previous: p.costOfSalesCents },
            { label: 'Ganancia', cents: t.grossProfitCents, previous: p.grossProfitCents },
            // What waste took and adjustments and counts gave or took, as they move the profit.
            {
              label: 'Mermas y ajustes',
              cents: t.adjustmentsCents - t.wasteCents,
              previous: p.adjustmentsCents - p.wasteCents,
            },
          ]}
        />
      );
    case 'inicio:metodos':
      return (
        <MoneyBars
          title={title}
          bars={(r.byMethod ?? []).map((m) => ({ label: paymentLabel(m.method), cents: m.totalCents }))}
        />
      );
    case 'inicio:mas-ganancia':
      return <ProductTable title={title} rows={r.topByProfit} empty="Sin ventas con costo en el periodo." />;
    case 'inicio:margen-negativo':
      return (
        <ProductTable title={title} rows={r.negativeMargin} empty="Ningún producto se vendió bajo su costo." warn />
      );
    default:
      return null;
  }
}

function ProductTable({
  title,
  rows,
  empty,
  warn,
}: {
  title: string;
  rows: ProductProfit[];
  empty: string;
  warn?: boolean;
}) {
  return (
    <Frame title={title}>
      {rows.length === 0 ? (
        <Text size="sm" c="dimmed">
          {empty}
        </Text>
      ) : (
        <Table aria-label={title}>
          <Table.Tbody>
            {rows.slice(0, 8).map((row) => (
              <Table.Tr key={row.productId || row.name}>
                <Table.Td>
                  {row.name}
                  <Text size="xs" c="dimmed">
                    {formatQty(row.quantityMilli, row.unit)}
                  </Text>
                </Table.Td>
                <Table.Td ta="right" ff="monospace" c={warn ? 'red' : undefined}>
                  {formatMoney(row.profitCents)}
                  <Text size="xs" c="dimmed">
                    {marginText(row.marginBp)}
                  </Text>
                </Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      )}
    </Frame>
  );
}

function Frame({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Paper withBorder p="sm">
      <Text fw={600} size="sm" mb="xs">
        {title}
      </Text>
      {children}
    </Paper>
  );
}
