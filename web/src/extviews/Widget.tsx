// An extension's widget on the start page, and the form of its settings as
// the extension declares them.
import {
  Button,
  Group,
  Modal,
  MultiSelect,
  NumberInput,
  Paper,
  Select,
  Stack,
  Switch,
  Text,
  TextInput,
} from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { viewsApi, type SlotView, type WidgetSettingDef, extensionKeys } from '../api/extensionViews';
import { Problem } from '../components/Problem';
import type { ViewHost } from './host';
import { ViewFrame } from './ViewFrame';

interface Placement {
  instance: string;
  size: string;
  settings: Record<string, unknown>;
}

const heights: Record<string, number> = { sm: 160, md: 260, lg: 400, xl: 560 };

export default function ExtensionWidget({ slot, widget, title }: { slot: SlotView; widget: Placement; title: string }) {
  const host = useRef<ViewHost | null>(null);
  const context = { instance: widget.instance, size: widget.size, settings: widget.settings };
  const first = useRef(context);
  const changed = JSON.stringify(context);
  const sent = useRef(changed);
  // A new size or settings reach the open view; it is not loaded again.
  useEffect(() => {
    if (changed === sent.current) return;
    sent.current = changed;
    host.current?.notify('widget.changed', JSON.parse(changed));
  }, [changed]);
  return (
    <Paper withBorder p="sm">
      <Text fw={600} size="sm" mb="xs">
        {title}
      </Text>
      <ViewFrame
        title={title}
        open={() => viewsApi.open(slot.extensionId, slot.index, undefined, first.current)}
        onHost={(h) => (host.current = h)}
        height={heights[slot.height] ?? heights.md}
        screen={{ kind: 'admin', page: false, closable: false, command: false, sale: { read: false, modify: false } }}
        handlers={{
          invoke: async (fn, data) => (await viewsApi.invoke(slot.extensionId, slot.index, fn, data)).output,
        }}
      />
    </Paper>
  );
}

const periodLabels: Record<string, string> = {
  day: 'Hoy',
  week: 'Esta semana',
  month: 'Este mes',
  last7: 'Últimos 7 días',
  last30: 'Últimos 30 días',
  prevMonth: 'Mes anterior',
  year: 'Este año',
};

// A setting shows while the one it depends on holds the value it names.
function visible(def: WidgetSettingDef, values: Record<string, unknown>): boolean {
  return !def.when || JSON.stringify(values[def.when.key]) === JSON.stringify(def.when.equals);
}

function Choices({
  slot,
  def,
  value,
  onChange,
}: {
  slot: SlotView;
  def: WidgetSettingDef;
  value: unknown;
  onChange: (v: unknown) => void;
}) {
  const remote = useQuery({
    queryKey: extensionKeys.widgetOptions(slot.extensionId, slot.index, def.key),
    queryFn: () => viewsApi.widgetOptions(slot.extensionId, slot.index, def.key),
    enabled: Boolean(def.optionsFn),
    staleTime: 60_000,
  });
  const options = (def.optionsFn ? remote.data?.options : def.options) ?? [];
  const data = options.map((o) => ({ value: o.value, label: o.label || o.value }));
  const note = remote.data?.truncated
    ? 'La lista se recortó: la extensión dio más opciones de las que se muestran.'
    : undefined;
  const common = { label: def.label, description: def.hint, searchable: data.length > 8 };
  return (
    <Stack gap={4}>
      {def.type === 'multiselect' ? (
        <MultiSelect
          {...common}
          data={data}
          value={Array.isArray(value) ? (value as string[]) : []}
          onChange={onChange}
        />
      ) : (
        <Select
          {...common}
          data={data}
          value={typeof value === 'string' && value !== '' ? value : null}
          onChange={(v) => onChange(v ?? '')}
        />
      )}
      {remote.isPending && def.optionsFn && (
        <Text size="xs" c="dimmed">
          Cargando las opciones…
        </Text>
      )}
      {remote.isError && <Problem error={remote.error} retry={() => void remote.refetch()} />}
      {note && (
        <Text size="xs" c="orange">
          {note}
        </Text>
      )}
    </Stack>
  );
}

export function WidgetSettings({
  slot,
  settings,
  onSave,
  onClose,
}: {
  slot: SlotView;
  settings: Record<string, unknown>;
  onSave: (settings: Record<string, unknown>) => void;
  onClose: () => void;
}) {
  const defs = slot.settings ?? [];
  const [values, setValues] = useState<Record<string, unknown>>(() => ({
    ...Object.fromEntries(defs.map((d) => [d.key, d.default])),
    ...settings,
  }));
  const set = (key: string) => (v: unknown) => setValues((all) => ({ ...all, [key]: v }));
  const save = () => {
    // Only what is declared, and never a null the server would refuse.
    const kept = Object.fromEntries(
      defs.filter((d) => values[d.key] !== null && values[d.key] !== undefined).map((d) => [d.key, values[d.key]]),
    );
    onSave(kept);
  };
  return (
    <Modal opened onClose={onClose} title={`Ajustes de «${slot.title}»`}>
      <Stack>
        {defs
          .filter((d) => visible(d, values))
          .map((d) => {
            const value = values[d.key];
            switch (d.type) {
              case 'select':
              case 'multiselect':
                return <Choices key={d.key} slot={slot} def={d} value={value} onChange={set(d.key)} />;
              case 'period':
                return (
                  <Select
                    key={d.key}
                    label={d.label}
                    description={d.hint}
                    allowDeselect={false}
                    data={(d.periods ?? ['day', 'week', 'month']).map((p) => ({
                      value: p,
                      label: periodLabels[p] ?? p,
                    }))}
                    value={typeof value === 'string' ? value : null}
                    onChange={(v) => v && set(d.key)(v)}
                  />
                );
              case 'boolean':
                return (
                  <Switch
                    key={d.key}
                    label={d.label}
                    description={d.hint}
                    checked={value === true}
                    onChange={(e) => set(d.key)(e.currentTarget.checked)}
                  />
                );
              case 'number':
                return (
                  <NumberInput
                    key={d.key}
                    label={d.label}
                    description={d.hint}
                    min={d.min}
                    max={d.max}
                    step={d.step}
                    value={typeof value === 'number' ? value : ''}
                    onChange={(v) => set(d.key)(typeof v === 'number' ? v : d.default)}
                  />
                );
              default:
                return (
                  <TextInput
                    key={d.key}
                    label={d.label}
                    description={d.hint}
                    maxLength={d.maxLength || 120}
                    value={typeof value === 'string' ? value : ''}
                    onChange={(e) => set(d.key)(e.currentTarget.value)}
                  />
                );
            }
          })}
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancelar
          </Button>
          <Button onClick={save}>Aplicar</Button>
        </Group>
      </Stack>
    </Modal>
  );
}
