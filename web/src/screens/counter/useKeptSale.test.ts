import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { saleKey } from '../../app/view';
import type { Sale } from '../../api/sales';
import { rice, soap } from '../../testing/catalog';
import type { CartLine } from './cart';
import { useKeptSale } from './useKeptSale';

const twoRice: CartLine = { key: rice.id, product: rice, quantityMilli: 2000 };

// The catalogue as the server has it now: rice at `riceCents`; and the
// user's recorded sales.
function serve(riceCents: number, sales: Sale[] = []) {
  const asked: string[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (path: string) => {
      asked.push(path);
      if (path === '/api/sales')
        return new Response(JSON.stringify(sales), { headers: { 'Content-Type': 'application/json' } });
      const found = [{ ...rice, priceCents: riceCents }, soap].filter((p) => path.endsWith(encodeURIComponent(p.sku)));
      return new Response(JSON.stringify(found), { headers: { 'Content-Type': 'application/json' } });
    }),
  );
  return asked;
}

// A tab whose sale kept for it (a copy, in a duplicated tab) is `id` with `lines`.
function tab(id: string, lines: CartLine[]) {
  sessionStorage.setItem(saleKey, JSON.stringify({ userId: 'u1', id, lines, customer: null }));
  return renderHook(() => useKeptSale('u1')).result;
}

beforeEach(() => serve(rice.priceCents));
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  sessionStorage.clear();
});

describe('the sale kept for a tab', () => {
  it('shows the price the server charges now when it comes back, and says it changed', async () => {
    const asked = serve(3500);
    const back = tab('s1', [twoRice]);
    await waitFor(() => expect(back.current.cart[0][0].product.priceCents).toBe(3500));
    expect(back.current.notes).toEqual(['Arroz cambió de $32.00 a $35.00']);
    expect(asked).toEqual([`/api/products/${rice.sku}`]);

    // And again when the counter regains focus.
    serve(3600);
    act(() => void window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(back.current.cart[0][0].product.priceCents).toBe(3600));
    expect(back.current.notes).toEqual(['Arroz cambió de $32.00 a $35.00', 'Arroz cambió de $35.00 a $36.00']);
  });

  it('goes from every tab holding it once one records it; what a tab added since, and other sales, stay', async () => {
    const first = tab('s1', [twoRice]);
    const copy = tab('s1', [twoRice, { key: soap.id, product: soap, quantityMilli: 1000 }]);
    const other = tab('s2', [twoRice]);
    act(() => first.current.end('sold', [twoRice], 7));
    await waitFor(() => expect(copy.current.cart[0].map((l) => l.key)).toEqual([soap.id]));
    expect(copy.current.notes).toEqual([
      'La venta 7 se cobró en otra pestaña y se quitó de esta; queda lo que se agregó aquí después.',
    ]);
    expect(first.current.cart[0]).toEqual([]);
    expect(first.current.notes).toEqual([]);
    expect(other.current.cart[0]).toEqual([twoRice]);

    // A tab that comes back later holding it asks, and drops it too.
    const late = tab('s1', [twoRice]);
    await waitFor(() => expect(late.current.cart[0]).toEqual([]));
    expect(late.current.notes).toEqual(['La venta 7 se cobró en otra pestaña y se quitó de esta.']);
  });

  it('goes from this tab and those holding it when the server says it was recorded already', async () => {
    const recorded = {
      id: 'v0',
      folio: 6,
      items: [{ id: 'i1', productId: rice.id, quantityMilli: 2000, subtotalCents: 6400 }],
    } as Sale;
    serve(rice.priceCents, [recorded]);
    const here = tab('s1', [twoRice, { key: soap.id, product: soap, quantityMilli: 1000 }]);
    const copy = tab('s1', [twoRice]);
    await act(() => here.current.recordedBefore('v0'));
    expect(here.current.cart[0].map((l) => l.key)).toEqual([soap.id]);
    expect(here.current.notes).toEqual([
      'La venta 6 ya se había cobrado y se quitó de esta pestaña; queda lo que se agregó aquí después.',
    ]);
    expect(here.current.saleId).not.toBe('s1');
    expect(here.current.endedElsewhere).toBe(1);
    await waitFor(() => expect(copy.current.cart[0]).toEqual([]));
    expect(copy.current.notes).toEqual(['La venta 6 se cobró en otra pestaña y se quitó de esta.']);

    // A sale the server does not name among the user's leaves the tab as it was.
    const other = tab('s2', [twoRice]);
    await act(() => other.current.recordedBefore('v9'));
    expect(other.current.cart[0]).toEqual([twoRice]);
    expect(other.current.saleId).toBe('s2');
  });

  it('is another sale, under another id, once the cashier empties it by hand', () => {
    const here = tab('s1', [twoRice]);
    act(() => here.current.cart[1]({ type: 'remove', key: rice.id }));
    const emptied = here.current.saleId;
    expect(emptied).not.toBe('s1');
    act(() => here.current.cart[1]({ type: 'add', product: soap }));
    expect(here.current.saleId).toBe(emptied);
  });

  it('goes from the other tabs when it is cancelled', async () => {
    const first = tab('s1', [twoRice]);
    const copy = tab('s1', [twoRice]);
    act(() => first.current.end('cancelled', [twoRice]));
    await waitFor(() => expect(copy.current.cart[0]).toEqual([]));
    expect(copy.current.notes).toEqual(['La venta se canceló en otra pestaña y se quitó de esta.']);
  });
});
