import { cleanup, screen, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, expect, it, vi } from 'vitest';
import type { ProfitTotals } from '../api/reports';
import type { Sale } from '../api/sales';
import { newQueryClient } from '../app/queries';
import { ShellContext, type ShellState } from '../app/shellContext';
import { renderInApp } from '../testing/render';
import Dashboard from './dashboard/Dashboard';
import History from './history/History';

const shell = { config: { timezone: 'America/Mexico_City' } } as unknown as ShellState;

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const totals = (salesCount: number, netSalesCents: number, costOfSalesCents: number): ProfitTotals => ({
  salesCount,
  netSalesCents,
  costOfSalesCents,
  grossProfitCents: netSalesCents - costOfSalesCents,
  wasteCents: 0,
  adjustCents: 0,
  countCents: 0,
  adjustmentsCents: 0,
  profitBeforeExpensesCents: netSalesCents - costOfSalesCents,
});

function profit(sold: boolean) {
  const none = totals(0, 0, 0);
  return {
    from: '2026-12-14',
    to: '2026-12-14',
    previousFrom: '2026-12-13',
    previousTo: '2026-12-13',
    totals: sold ? totals(1, 4500, 3000) : none,
    previous: none,
    byMethod: [],
    coverage: { lines: sold ? 1 : 0, uncostedLines: 0, uncostedSales: 0, uncostedSalesCents: 0, uncostedMoves: 0 },
    topByProfit: [],
    topByMargin: [],
    negativeMargin: [],
  };
}

const sale: Sale = {
  id: 'v1',
  folio: 7,
  userId: 'u1',
  user: 'Ana',
  createdAt: Date.now(),
  totalCents: 4500,
  paidCents: 5000,
  paymentMethod: 'cash',
  payments: [{ method: 'cash', amountCents: 4500, tenderedCents: 5000 }],
  items: [
    {
      id: 'i1',
      productId: 'p1',
      productName: 'Café',
      unitPriceCents: 4500,
      unit: 'piece',
      quantityMilli: 1000,
      subtotalCents: 4500,
    },
  ],
};

// Sales made at any till change these figures, so a screen showing them asks
// again each time it opens, even right after it last did.
it.each<[string, () => ReactNode, (sold: boolean) => unknown, () => Promise<unknown>]>([
  [
    'the start page',
    () => <Dashboard />,
    profit,
    () => vi.waitFor(() => within(screen.getByText('Ganancia bruta').parentElement!).getByText('$15.00')),
  ],
  [
    'the history',
    () => <History />,
    (sold) => (sold ? [sale] : []),
    () => vi.waitFor(() => within(screen.getByRole('table', { name: 'Ventas' })).getByText('$45.00')),
  ],
])('%s shows a sale made since it was last open', async (_, ui, figures, showsSale) => {
  let sold = false;
  vi.stubGlobal(
    'fetch',
    vi.fn(async (path: string) => {
      const body =
        path === '/api/profile/dashboard'
          ? { layout: null, version: 0 }
          : path === '/api/extension-slots'
            ? []
            : figures(sold);
      return new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });
    }),
  );
  const client = newQueryClient(false);
  const open = () => renderInApp(<ShellContext.Provider value={shell}>{ui()}</ShellContext.Provider>, client);

  const first = open();
  await vi.waitFor(() => expect(client.isFetching()).toBe(0));
  await screen.findByText(/^(Ganancia bruta|No hubo ventas en este periodo\.)$/);
  first.unmount();

  sold = true;
  open();
  await showsSale();
});
