import { describe, expect, it } from 'vitest';
import type { Presentation, Product } from '../api/catalog';
import type { Customer } from '../api/customers';
import { checkoutItems, type CartLine } from '../screens/counter/cart';
import { applyOps, type Lookups } from './saleOps';

const product = (id: string, unit = 'piece', priceCents = 1000): Product => ({
  id,
  kind: 'simple',
  name: `Producto ${id}`,
  sku: `SKU-${id}`,
  priceCents,
  unit,
  stockMilli: 10_000,
});
const soda = product('soda');
const rice = product('arroz', 'kg', 3000);
const six: Presentation = {
  id: 'six',
  productId: 'soda',
  name: 'Six',
  factorMilli: 6000,
  priceCents: 5500,
  barcode: '',
  forPurchase: false,
};
const ana = { id: 'ana', name: 'Ana' } as Customer;

const found: Lookups = {
  sku: new Map([
    ['SKU-soda', { product: soda }],
    ['SKU-arroz', { product: rice }],
    ['SIX', { product: soda, presentation: six }],
  ]),
  customer: new Map([['ana', ana]]),
};
const origin = { extension: 'acme', command: 'promo' };
const start = { lines: [{ key: 'soda', product: soda, quantityMilli: 2000 }] as CartLine[], customer: null };

describe('applyOps', () => {
  it.each([
    // ops, the failing index and code
    [
      [
        { op: 'addItem', sku: 'SKU-soda' },
        { op: 'addItem', sku: 'NADA' },
      ],
      1,
      'product-not-found',
    ],
    [[{ op: 'clear' }, { op: 'setQty', lineId: 'soda', quantityMilli: 1000 }], 1, 'line-not-found'],
    [[{ op: 'setQty', lineId: 'soda', quantityMilli: 1000, count: 2 }], 0, 'invalid-op'],
    [[{ op: 'setQty', lineId: 'soda', quantityMilli: -5 }], 0, 'invalid-op'],
    [[{ op: 'addItem', sku: 'SKU-soda', amountCents: 500 }], 0, 'invalid-op'],
    [[{ op: 'addItem', sku: 'SKU-arroz' }], 0, 'invalid-op'],
    [[{ op: 'setCustomer', customerId: 'nadie' }], 0, 'customer-not-found'],
    [[{ op: 'removeItem', lineId: 'soda' }, 'x'], 1, 'invalid-op'],
    [[{ op: 'vender' }], 0, 'invalid-op'],
  ])('%j fails at %i with %s and changes nothing', (ops, index, code) => {
    expect(applyOps(start, ops, found, origin)).toMatchObject({ ok: false, index, code });
  });

  it('applies every operation and marks what the command added or changed', () => {
    const r = applyOps(
      start,
      [
        { op: 'addItem', sku: 'SKU-soda', quantityMilli: 1000 },
        { op: 'addItem', sku: 'SIX', count: 2 },
        { op: 'addItem', sku: 'SKU-arroz', amountCents: 1500 },
        { op: 'setCustomer', customerId: 'ana' },
      ],
      found,
      origin,
    );
    if (!r.ok) throw new Error(r.message);
    expect(r.state.customer).toBe(ana);
    expect(checkoutItems(r.state.lines)).toEqual([
      { id: 'soda', quantityMilli: 3000, origin },
      { id: 'soda', presentationId: 'six', count: 2, origin },
      { id: 'arroz', amountCents: 1500, origin },
    ]);
  });

  it('leaves lines it did not touch without an origin', () => {
    const r = applyOps(start, [{ op: 'addItem', sku: 'SIX' }], found, origin);
    if (!r.ok) throw new Error(r.message);
    expect(checkoutItems(r.state.lines)).toEqual([
      { id: 'soda', quantityMilli: 2000 },
      { id: 'soda', presentationId: 'six', count: 1, origin },
    ]);
  });
});
