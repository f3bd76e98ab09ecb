import { describe, expect, it } from 'vitest';
import type { Presentation, Product } from '../../api/catalog';
import { readQuantity } from './quantity';

const bread: Product = {
  id: 'p1',
  kind: 'simple',
  name: 'Pan dulce',
  sku: 'PAN',
  priceCents: 800,
  unit: 'piece',
  stockMilli: 50000,
};
const ham: Product = {
  id: 'p2',
  kind: 'simple',
  name: 'Jamón',
  sku: 'J1',
  priceCents: 18999,
  unit: 'kg',
  stockMilli: 5000,
};
const box: Presentation = {
  id: 'pr1',
  productId: 'p1',
  name: 'Caja x12',
  factorMilli: 12000,
  priceCents: 9000,
  barcode: '175001',
  forPurchase: false,
};

describe('the quantity window', () => {
  it.each([
    ['pieces', bread, undefined, 'quantity', '3', { quantityMilli: 3000 }],
    ['pieces grouped by thousands', bread, undefined, 'quantity', '1,000', { quantityMilli: 1000000 }],
    ['a fraction of a piece', bread, undefined, 'quantity', '1.5', /solo cantidades enteras/],
    ['no pieces', bread, undefined, 'quantity', '0', /mayor que cero/],
    ['a weight', ham, undefined, 'quantity', '0.250', { quantityMilli: 250 }],
    ['a weight with a decimal comma', ham, undefined, 'quantity', '0,250', /por ejemplo 0\.250\)/],
    ['a weight written the European way', ham, undefined, 'quantity', '1.000,5', /por ejemplo 1000\.5\)/],
    ["a money's worth", ham, undefined, 'amount', '50', { amountCents: 5000 }],
    ["a money's worth with a decimal comma", ham, undefined, 'amount', '50,5', /por ejemplo 50\.50\)/],
    ["a money's worth too long to add up", ham, undefined, 'amount', '7501000000024000', /demasiado grande/],
    ['packs', bread, box, 'quantity', '2', { count: 2 }],
    ['part of a pack', bread, box, 'quantity', '1.5', /número entero de empaques/],
    ['packs written as a power of ten', bread, box, 'quantity', '1e3', /número entero de empaques/],
    ['nothing yet', ham, undefined, 'quantity', ' ', undefined],
  ] as const)('%s', (_, product, pack, mode, text, want) => {
    const read = readQuantity(product, pack, mode, text);
    if (want instanceof RegExp) {
      expect(read.value).toBeUndefined();
      expect(read.error).toMatch(want);
    } else {
      expect(read).toEqual(want ? { value: want } : {});
    }
  });
});
