import { describe, expect, it } from 'vitest';
import type { SaleItem } from '../../api/sales';
import { pendingText, refundOf } from './returns';

const line = (fields: Partial<SaleItem>): SaleItem => ({
  id: 'i1',
  productId: 'p1',
  productName: 'Queso',
  unitPriceCents: 3000,
  unit: 'kg',
  quantityMilli: 1500,
  subtotalCents: 4500,
  ...fields,
});

describe('the refund of a return, as the server works it out', () => {
  it.each([
    ['0.700 kg of a 1.500 kg line of $45.00', line({}), 700, 2100],
    ['the last 0.800 kg after that', line({ returnedMilli: 700, returnedCents: 2100 }), 800, 2400],
    [
      'a third of three pieces for $10.00',
      line({ unit: 'piece', quantityMilli: 3000, subtotalCents: 1000 }),
      1000,
      333,
    ],
    [
      'the last third',
      line({ unit: 'piece', quantityMilli: 3000, subtotalCents: 1000, returnedMilli: 2000, returnedCents: 666 }),
      1000,
      334,
    ],
    [
      '2 of 3 packs at $12.00',
      line({ unit: 'piece', quantityMilli: 18000, subtotalCents: 3600, unitPriceCents: 1200, presentationCount: 3 }),
      2,
      2400,
    ],
    [
      'the last pack after a discount',
      line({
        unit: 'piece',
        quantityMilli: 18000,
        subtotalCents: 3000,
        unitPriceCents: 1200,
        presentationCount: 3,
        returnedPresentationCount: 2,
        returnedCents: 2400,
      }),
      1,
      600,
    ],
  ])('%s', (_, item, amount, cents) => {
    expect(refundOf(item, amount)).toBe(cents);
  });

  it('says what is left to return of a line', () => {
    expect(pendingText(line({ unit: 'piece', quantityMilli: 2000, returnedMilli: 1000 }))).toBe(
      'Queda 1 pz por devolver.',
    );
    expect(pendingText(line({ unit: 'piece', quantityMilli: 3000 }))).toBe('Quedan 3 pz por devolver.');
    expect(pendingText(line({ returnedMilli: 500 }))).toBe('Quedan 1.000 kg por devolver.');
    expect(pendingText(line({ presentationCount: 3, returnedPresentationCount: 1 }))).toBe('Quedan 2 por devolver.');
  });
});
