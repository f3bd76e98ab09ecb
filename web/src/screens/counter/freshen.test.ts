import { describe, expect, it } from 'vitest';
import { box, rice, soap } from '../../testing/catalog';
import type { CartLine } from './cart';
import { freshen, type Catalog } from './freshen';

const byPiece: CartLine = { key: rice.id, product: rice, quantityMilli: 2000 };
const byBox: CartLine = {
  key: `${soap.id}/${box.id}`,
  product: { ...soap, presentations: [box] },
  presentation: box,
  count: 1,
};

describe('a kept sale read again', () => {
  it.each<[string, Catalog, CartLine[], string[]]>([
    ['nothing changed', { p3: rice }, [byPiece], []],
    [
      'a new price',
      { p3: { ...rice, priceCents: 3500 } },
      [{ ...byPiece, product: { ...rice, priceCents: 3500 } }],
      ['Arroz cambió de $32.00 a $35.00'],
    ],
    [
      'a new name',
      { p3: { ...rice, name: 'Arroz blanco' } },
      [{ ...byPiece, product: { ...rice, name: 'Arroz blanco' } }],
      ['Arroz ahora se llama Arroz blanco.'],
    ],
    [
      'a new unit',
      { p3: { ...rice, unit: 'kg' } },
      [{ ...byPiece, product: { ...rice, unit: 'kg' } }],
      ['Arroz ahora se vende por kg, antes por pz: 2 pz pasa a 2.000 kg.'],
    ],
    ['a product no longer sold', { p3: null }, [], ['Arroz ya no está a la venta: se quitó de la venta.']],
    ['a product not read', {}, [byPiece], []],
  ])('%s', (_, catalog, lines, notes) => {
    expect(freshen([byPiece], catalog)).toEqual({ lines, notes });
  });

  it("follows a pack's own price, and drops a pack no longer sold", () => {
    const dearer = { ...box, priceCents: 21000 };
    const read = freshen([byBox, byPiece], { p1: { ...soap, presentations: [dearer] } });
    expect(read.lines.map((l) => l.presentation?.priceCents ?? l.product.priceCents)).toEqual([21000, 3200]);
    expect(read.notes).toEqual(['Jabón · Caja x12 cambió de $200.00 a $210.00']);

    const gone = freshen([byBox, byPiece], { p1: { ...soap, presentations: [] } });
    expect(gone.lines).toEqual([byPiece]);
    expect(gone.notes).toEqual(['Jabón · Caja x12 ya no está a la venta: se quitó de la venta.']);
  });
});
