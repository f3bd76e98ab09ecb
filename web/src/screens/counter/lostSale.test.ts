import { describe, expect, it } from 'vitest';
import type { CheckoutRequest, Sale } from '../../api/sales';
import { findRecorded, lostSaleWindowMs, noteAnswered } from './lostSale';

const now = 1_700_000_000_000;
const attempt: Pick<CheckoutRequest, 'items' | 'customerId'> = {
  items: [
    { id: 'soap', quantityMilli: 2000 },
    { id: 'ham', amountCents: 5000 },
    { id: 'soap', presentationId: 'box', count: 1 },
  ],
};

function sale(id: string, patch: Partial<Sale> = {}): Sale {
  return {
    id,
    folio: 1,
    userId: 'u',
    user: 'ana',
    createdAt: now - 1000,
    totalCents: 12000,
    paidCents: 12000,
    paymentMethod: 'cash',
    payments: [],
    items: [
      {
        id: 'i3',
        productId: 'soap',
        productName: 'Jabón',
        unitPriceCents: 3300,
        unit: 'piece',
        quantityMilli: 12000,
        subtotalCents: 3300,
        presentationId: 'box',
        presentationCount: 1,
      },
      {
        id: 'i1',
        productId: 'soap',
        productName: 'Jabón',
        unitPriceCents: 1850,
        unit: 'piece',
        quantityMilli: 2000,
        subtotalCents: 3700,
      },
      {
        id: 'i2',
        productId: 'ham',
        productName: 'Jamón',
        unitPriceCents: 18999,
        unit: 'kg',
        quantityMilli: 263,
        subtotalCents: 5000,
      },
    ],
    ...patch,
  };
}

describe('finding the sale whose answer was lost', () => {
  it('takes a recent sale with the same lines in any order, customer and total', () => {
    expect(findRecorded([sale('a')], attempt, 12000, now)?.id).toBe('a');
  });

  it.each([
    ['another total', sale('b', { totalCents: 11999 })],
    ['another customer', sale('c', { customerId: 'x' })],
    ['older than the window', sale('d', { createdAt: now - lostSaleWindowMs - 1 })],
    ['voided', sale('e', { voidedAt: now })],
    ['a line less', sale('f', { items: sale('f').items.slice(1) })],
  ])('leaves out a sale with %s', (_, candidate) => {
    expect(findRecorded([candidate], attempt, 12000, now)).toBeUndefined();
  });

  it('never mistakes an identical sale this page saw answered for the lost one', () => {
    const earlier = sale('g', { createdAt: now - 60_000 });
    noteAnswered(earlier);
    expect(findRecorded([earlier], attempt, 12000, now)).toBeUndefined();
    expect(findRecorded([earlier, sale('h')], attempt, 12000, now)?.id).toBe('h');
  });
});
