import { afterEach, describe, expect, it } from 'vitest';
import type { Customer } from '../../api/customers';
import { saleKey } from '../../app/view';
import { ham } from '../../testing/catalog';
import { cartReducer, type CartLine } from './cart';
import { keepSale, keptSale } from './keptSale';

const line: CartLine = { key: 'p2', product: ham, quantityMilli: 500 };
const ana = { id: 'c1', name: 'Ana' } as Customer;

afterEach(() => sessionStorage.clear());

describe('the sale kept for the tab', () => {
  it('comes back to the user who rang it up, and to nobody else', () => {
    keepSale('u1', { id: 's1', lines: [line], customer: ana });
    expect(keptSale('u1')).toEqual({ id: 's1', lines: [line], customer: ana });
    expect(keptSale('u2')).toMatchObject({ lines: [], customer: null });
    expect(keptSale('u2').id).not.toBe('s1');
  });

  it("keeps its id only while the server would take it as the sale's key", () => {
    for (const [id, kept] of [
      ['1a170038dc8aaa72af7058834f2b41e7', true],
      ['venta.1_a:B-2', true],
      ['k'.repeat(64), true],
      ['k'.repeat(65), false],
      ['venta/1', false],
      ['', false],
    ] as const) {
      sessionStorage.setItem(saleKey, JSON.stringify({ userId: 'u1', id, lines: [line], customer: null }));
      const back = keptSale('u1');
      expect(back.id === id, id).toBe(kept);
      expect(back.id).toMatch(/^[A-Za-z0-9._:-]{1,64}$/);
    }
  });

  it('is dropped once nothing is left of it, and a broken one gives back nothing', () => {
    keepSale('u1', { id: 's1', lines: [line], customer: null });
    keepSale('u1', { id: 's1', lines: [], customer: null });
    expect(sessionStorage.getItem(saleKey)).toBeNull();
    sessionStorage.setItem(saleKey, '{"userId":"u1","lines":');
    expect(keptSale('u1')).toMatchObject({ lines: [], customer: null });
  });

  it('numbers a new line by money past the ones kept from before', () => {
    let lines = cartReducer([], { type: 'add', product: ham, amountCents: 5000 });
    keepSale('u1', { id: 's1', lines, customer: null });
    lines = cartReducer(keptSale('u1').lines, { type: 'add', product: ham, amountCents: 2000 });
    expect(lines.map((l) => l.key)).toEqual(['p2$1', 'p2$2']);
  });
});
