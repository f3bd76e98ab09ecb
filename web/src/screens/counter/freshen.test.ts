import { describe, expect, it } from 'vitest';
import type { Presentation, Product } from '../../api/catalog';
import type { CartLine } from './cart';
import { freshen, type Catalog } from './freshen';

const rice: Product = {
  id: 'p1',
  kind: 'simple',
  name: 'Arroz',
  sku: '7501',
  priceCents: 3200,
  unit: 'piece',
  stockMilli: 9000,
};
const box: Presentation = {
  id: 'b1',
  productId: 'p1',
  name: 'Caja',
  factorMilli: 12000,
  priceCents: 36000,
  barcode: '17501',
  forPurchase: false,
};
const byPiece: CartLine = { key: 'p1', product: rice, quantityMilli: 2000 };
const byBox: CartLine = { key: 'p1/b1', product: { ...rice, presentations: [box] }, presentation: box, count: 1 };

describe('a kept sale read again', () => {
  it.each<[string, Catalog, CartLine[], string[]]>([
    ['nothing changed', { p1: rice }, [byPiece], []],
    [
      'a new price',
      { p1: { ...rice, priceCents: 3500 } },
      [{ ...byPiece, product: { ...rice, priceCents: 3500 } }],
      ['Arroz cambió de $32.00 a $35.00'],
    ],
    [
      'a new name',
      { p1: { ...rice, name: 'Arroz blanco' } },
      [{ ...byPiece, product: { ...rice, name: 'Arroz blanco' } }],
      ['Arroz ahora se llama Arroz blanco.'],
    ],
    ['a product no longer sold', { p1: null }, [], ['Arroz ya no está a la venta: se quitó de la venta.']],
    ['a product not read', {}, [byPiece], []],
  ])('%s', (_, catalog, lines, notes) => {
    expect(freshen([byPiece], catalog)).toEqual({ lines, notes });
  });

  it("follows a pack's own price, and drops a pack no longer sold", () => {
    const dearer = { ...box, priceCents: 38000 };
    const read = freshen([byBox, byPiece], { p1: { ...rice, presentations: [dearer] } });
    expect(read.lines.map((l) => l.presentation?.priceCents ?? l.product.priceCents)).toEqual([38000, 3200]);
    expect(read.notes).toEqual(['Arroz · Caja cambió de $360.00 a $380.00']);

    const gone = freshen([byBox, byPiece], { p1: { ...rice, presentations: [] } });
    expect(gone.lines).toEqual([{ ...byPiece, product: { ...rice, presentations: [] } }]);
    expect(gone.notes).toEqual(['Arroz · Caja ya no está a la venta: se quitó de la venta.']);
  });
});
