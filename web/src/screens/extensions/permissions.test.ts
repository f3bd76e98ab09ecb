import { describe, expect, it } from 'vitest';
import type { PreviewPermission } from '../../api/extensions';
import { grantedOf, permissionKey, permissionLabel, startsTicked } from './permissions';

type Row = [
  kind: string,
  name: string,
  sensitive: boolean,
  status: 'new' | 'kept',
  granted: boolean,
  label: string,
  ticked: boolean,
];

// kind, name, sensitive, status, stored grant → label and whether the approval starts ticked
const table: Row[] = [
  ['action', 'products.list', false, 'new', false, 'Consultar los productos', true],
  ['action', 'products.costs.list', true, 'new', false, 'Consultar los costos de los productos', false],
  ['action', 'loyalty.points', true, 'new', false, 'Función «points» de la extensión «loyalty»', false],
  ['event', 'core.sale.completed', false, 'new', false, 'Enterarse de cada venta', true],
  ['event', 'loyalty.redeemed', false, 'new', false, 'Recibir el evento «redeemed» de la extensión «loyalty»', true],
  ['host', 'api.example.com', false, 'new', false, 'Conectarse a api.example.com', true],
  ['source', 'orders', true, 'new', false, 'Mantener una conexión de eventos «orders»', false],
  ['storage', '', false, 'new', false, 'Guardar datos propios en el software', true],
  ['checkout', 'sale.read', false, 'new', false, 'Leer la venta en curso', true],
  ['checkout', 'sale.modify', false, 'new', false, 'Modificar la venta en curso', true],
  [
    'background',
    'cash.sessions.list',
    true,
    'new',
    false,
    'Leer en segundo plano: Consultar los cortes de caja',
    false,
  ],
  // A kept permission starts as it stands, sensitive or not.
  ['source', 'orders', true, 'kept', true, 'Mantener una conexión de eventos «orders»', true],
  ['host', 'api.example.com', false, 'kept', false, 'Conectarse a api.example.com', false],
  ['action', 'stock.not.in.catalogue', false, 'new', false, 'Función «not.in.catalogue» de la extensión «stock»', true],
];

describe('permissions of a preview', () => {
  it.each(table)(
    '%s %s (sensitive %s, %s, granted %s) reads «%s», ticked %s',
    (kind, name, sensitive, status, granted, label, ticked) => {
      const p: PreviewPermission = { kind, name, sensitive, status, granted };
      expect(permissionLabel(p)).toBe(label);
      expect(startsTicked(p)).toBe(ticked);
    },
  );

  it('grants only the permissions shown and ticked, without their flags', () => {
    const shown: PreviewPermission[] = [
      { kind: 'storage', name: '', sensitive: false, status: 'new', granted: false },
      { kind: 'source', name: 'orders', sensitive: true, status: 'new', granted: false },
      { kind: 'host', name: 'a.example', sensitive: false, status: 'new', granted: false },
    ];
    const ticked = new Set(shown.filter(startsTicked).map(permissionKey));
    // A key ticked earlier for a permission this preview does not show is never sent.
    ticked.add(permissionKey({ kind: 'host', name: 'other.example' }));
    expect(grantedOf(shown, ticked)).toEqual([
      { kind: 'storage', name: '' },
      { kind: 'host', name: 'a.example' },
    ]);
  });
});
