import { describe, expect, it } from 'vitest';
import { box, ham, soap } from '../../testing/catalog';
import { readQuantity } from './quantity';

describe('the quantity window', () => {
  it.each([
    ['pieces', soap, undefined, 'quantity', '3', { quantityMilli: 3000 }],
    ['pieces grouped by thousands', soap, undefined, 'quantity', '1,000', { quantityMilli: 1000000 }],
    ['a fraction of a piece', soap, undefined, 'quantity', '1.5', /solo cantidades enteras/],
    ['no pieces', soap, undefined, 'quantity', '0', /mayor que cero/],
    ['a weight', ham, undefined, 'quantity', '0.250', { quantityMilli: 250 }],
    ['a weight with a decimal comma', ham, undefined, 'quantity', '0,250', /por ejemplo 0\.250\)/],
    ['a weight written the European way', ham, undefined, 'quantity', '1.000,5', /por ejemplo 1000\.5\)/],
    ["a money's worth", ham, undefined, 'amount', '50', { amountCents: 5000 }],
    ["a money's worth with a decimal comma", ham, undefined, 'amount', '50,5', /por ejemplo 50\.50\)/],
    ["a money's worth too long to add up", ham, undefined, 'amount', '7501000000024000', /demasiado grande/],
    ['packs', soap, box, 'quantity', '2', { count: 2 }],
    ['part of a pack', soap, box, 'quantity', '1.5', /número entero de empaques/],
    ['packs written as a power of ten', soap, box, 'quantity', '1e3', /número entero de empaques/],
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
