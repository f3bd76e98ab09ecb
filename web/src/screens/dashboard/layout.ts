// The widgets of the start page and how the user arranges them. The stored
// layout may also hold widgets of extensions this page does not draw: they
// are kept, in place, so a save from here never loses them.
import type { SlotView } from '../../api/extensionViews';
import type { DashboardLayout, DashboardWidget } from '../../api/reports';

export const layoutVersion = 1;

export const coreWidgets = {
  'inicio:resumen': { title: 'Resumen', size: 'wide' },
  'inicio:comparacion': { title: 'Contra el periodo anterior', size: 'md' },
  'inicio:metodos': { title: 'Formas de pago', size: 'md' },
  'inicio:mas-ganancia': { title: 'Productos con más ganancia', size: 'md' },
  'inicio:margen-negativo': { title: 'Vendidos bajo costo', size: 'md' },
} as const satisfies Record<string, { title: string; size: DashboardWidget['size'] }>;

export type CoreWidget = keyof typeof coreWidgets;

export function isCore(widget: string): widget is CoreWidget {
  return Object.hasOwn(coreWidgets, widget);
}

function instanceOf(widget: string, taken: Set<string>): string {
  const base = widget.replace(/^[^:]*:/, '').slice(0, 28);
  let id = base;
  for (let n = 2; taken.has(id); n++) id = `${base}-${n}`;
  return id;
}

export function defaultLayout(): DashboardLayout {
  const taken = new Set<string>();
  const widgets = Object.entries(coreWidgets).map(([widget, def]) => {
    const instance = instanceOf(widget, taken);
    taken.add(instance);
    return { instance, widget, size: def.size, settings: {} } as DashboardWidget;
  });
  return { v: layoutVersion, widgets, seen: Object.keys(coreWidgets) };
}

// What the server answered, or the default when nothing readable is stored.
export function layoutFrom(stored: DashboardLayout | null): DashboardLayout {
  if (!stored || stored.v !== layoutVersion || !Array.isArray(stored.widgets)) return defaultLayout();
  return { v: layoutVersion, widgets: stored.widgets, seen: stored.seen ?? [] };
}

export function moveWidget(l: DashboardLayout, instance: string, by: -1 | 1): DashboardLayout {
  const i = l.widgets.findIndex((w) => w.instance === instance);
  const j = i + by;
  if (i < 0 || j < 0 || j >= l.widgets.length) return l;
  const widgets = [...l.widgets];
  [widgets[i], widgets[j]] = [widgets[j], widgets[i]];
  return { ...l, widgets };
}

export function removeWidget(l: DashboardLayout, instance: string): DashboardLayout {
  return { ...l, widgets: l.widgets.filter((w) => w.instance !== instance) };
}

export function resizeWidget(l: DashboardLayout, instance: string, size: DashboardWidget['size']): DashboardLayout {
  return { ...l, widgets: l.widgets.map((w) => (w.instance === instance ? { ...w, size } : w)) };
}

export function addWidget(l: DashboardLayout, widget: CoreWidget): DashboardLayout {
  const instance = instanceOf(widget, new Set(l.widgets.map((w) => w.instance)));
  const seen = l.seen.includes(widget) ? l.seen : [...l.seen, widget];
  return { ...l, seen, widgets: [...l.widgets, { instance, widget, size: coreWidgets[widget].size, settings: {} }] };
}

// Core widgets the layout does not show, which the user may add back.
export function missingWidgets(l: DashboardLayout): CoreWidget[] {
  return (Object.keys(coreWidgets) as CoreWidget[]).filter((w) => !l.widgets.some((x) => x.widget === w));
}

// An extension's widget is known in the layout as "<extension>:<widget>".
export function extensionWidgetId(slot: Pick<SlotView, 'extensionId' | 'slotId'>): string {
  return `${slot.extensionId}:${slot.slotId}`;
}

// Another placement of an extension's widget, at its default size and settings.
export function addExtensionWidget(l: DashboardLayout, slot: SlotView): DashboardLayout {
  const widget = extensionWidgetId(slot);
  const instance = instanceOf(widget, new Set(l.widgets.map((w) => w.instance)));
  const settings = Object.fromEntries(
    (slot.settings ?? []).map((s) => [s.key, s.default]).filter(([, v]) => v !== null && v !== undefined),
  );
  const size = (slot.defaultSize || 'md') as DashboardWidget['size'];
  const seen = l.seen.includes(widget) ? l.seen : [...l.seen, widget];
  return { ...l, seen, widgets: [...l.widgets, { instance, widget, size, settings }] };
}

export function setWidgetSettings(
  l: DashboardLayout,
  instance: string,
  settings: Record<string, unknown>,
): DashboardLayout {
  return { ...l, widgets: l.widgets.map((w) => (w.instance === instance ? { ...w, settings } : w)) };
}
