import { describe, expect, it } from 'vitest';
import type { DashboardLayout } from '../../api/reports';
import type { SlotView } from '../../api/extensionViews';
import {
  addExtensionWidget,
  addWidget,
  defaultLayout,
  layoutFrom,
  missingWidgets,
  moveWidget,
  removeWidget,
} from './layout';

const instances = (l: DashboardLayout) => l.widgets.map((w) => w.instance);

describe('dashboard layout', () => {
  it('starts from every core widget, with ids and sizes the server accepts', () => {
    for (const stored of [null, { v: 99, widgets: [], seen: [] }]) {
      const l = layoutFrom(stored as DashboardLayout | null);
      expect(l.v).toBe(1);
      expect(missingWidgets(l)).toEqual([]);
      for (const w of l.widgets) {
        expect(w.widget).toMatch(/^[a-z0-9-]{1,64}:[a-z0-9-]{1,40}$/);
        expect(w.instance).toMatch(/^[a-z0-9-]{1,32}$/);
        expect(['sm', 'md', 'lg', 'wide', 'xl']).toContain(w.size);
      }
      expect(new Set(instances(l)).size).toBe(l.widgets.length);
    }
  });

  it('keeps widgets of extensions where they stand through every change', () => {
    const ext = { instance: 'ventas', widget: 'acme:ventas-hoy', size: 'sm' as const, settings: { days: 7 } };
    let l = layoutFrom({ v: 1, widgets: [ext], seen: ['acme:ventas-hoy'] });
    l = addWidget(l, 'inicio:resumen');
    l = moveWidget(l, 'resumen', -1);
    expect(l.widgets.map((w) => w.widget)).toEqual(['inicio:resumen', 'acme:ventas-hoy']);
    l = removeWidget(l, 'resumen');
    expect(l.widgets).toEqual([ext]);
    expect(l.seen).toEqual(['acme:ventas-hoy', 'inicio:resumen']);
  });

  it('moves within bounds and gives a second copy its own instance', () => {
    const l = defaultLayout();
    expect(moveWidget(l, instances(l)[0], -1)).toBe(l);
    expect(moveWidget(l, instances(l).at(-1)!, 1)).toBe(l);
    const twice = addWidget(l, 'inicio:resumen');
    expect(new Set(instances(twice)).size).toBe(twice.widgets.length);
  });

  it('places an extension widget again and again under new valid instances, at its default size and settings', () => {
    const slot = {
      extensionId: 'ventas-plus',
      slotId: 'resumen-de-ventas-por-sucursal-y-turno',
      defaultSize: 'lg',
      settings: [
        { key: 'periodo', type: 'period', label: 'Periodo', default: 'week' },
        { key: 'sucursal', type: 'select', label: 'Sucursal', default: '', optionsFn: 'sucursales' },
      ],
    } as SlotView;
    let l = layoutFrom(null);
    for (let i = 0; i < 3; i++) l = addExtensionWidget(l, slot);
    const placed = l.widgets.filter((w) => w.widget === 'ventas-plus:resumen-de-ventas-por-sucursal-y-turno');
    expect(placed).toHaveLength(3);
    for (const w of placed) {
      expect(w.instance).toMatch(/^[a-z0-9-]{1,32}$/);
      expect(w.size).toBe('lg');
      expect(w.settings).toEqual({ periodo: 'week', sucursal: '' });
    }
    expect(new Set(instances(l)).size).toBe(l.widgets.length);
    expect(l.seen.filter((w) => w.startsWith('ventas-plus:'))).toHaveLength(1);
  });
});
