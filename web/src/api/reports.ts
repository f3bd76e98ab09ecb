// Sales history, the profit report and the user's dashboard layout.
import { download, request, type Download } from './request';
import type { Sale } from './sales';

export interface ProfitTotals {
  salesCount: number;
  netSalesCents: number;
  costOfSalesCents: number;
  grossProfitCents: number;
  grossMarginBp?: number;
  wasteCents: number;
  adjustCents: number;
  countCents: number;
  adjustmentsCents: number;
  profitBeforeExpensesCents: number;
}

export interface ProductProfit {
  productId: string;
  name: string;
  unit: string;
  quantityMilli: number;
  salesCents: number;
  costCents: number;
  profitCents: number;
  marginBp?: number;
  lines: number;
  uncostedLines: number;
}

export interface ProfitReport {
  from: string;
  to: string;
  previousFrom: string;
  previousTo: string;
  totals: ProfitTotals;
  previous: ProfitTotals;
  byMethod: { method: string; count: number; totalCents: number }[] | null;
  coverage: {
    lines: number;
    uncostedLines: number;
    uncostedSales: number;
    uncostedSalesCents: number;
    uncostedMoves: number;
  };
  topByProfit: ProductProfit[];
  topByMargin: ProductProfit[];
  negativeMargin: ProductProfit[];
}

export interface DashboardWidget {
  instance: string;
  widget: string;
  size: 'sm' | 'md' | 'lg' | 'wide' | 'xl';
  title?: string;
  settings: Record<string, unknown>;
}

export interface DashboardLayout {
  v: number;
  widgets: DashboardWidget[];
  seen: string[];
}

export type HistoryPeriod =
  | { kind: 'day'; year: number; month: number; day: number }
  | { kind: 'week'; year: number; week: number }
  | { kind: 'month'; year: number; month: number };

export function historyPath(p: HistoryPeriod): string {
  switch (p.kind) {
    case 'day':
      return `/api/history/day/${p.year}/${p.month}/${p.day}`;
    case 'week':
      return `/api/history/week/${p.year}/${p.week}`;
    case 'month':
      return `/api/history/month/${p.year}/${p.month}`;
  }
}

export const reportsApi = {
  // The store's fixed exports ("sales", "sale-items", "stock-moves") of a range of days.
  exportFile: (name: string, format: 'csv' | 'xlsx', from: string, to: string): Promise<Download> =>
    download(
      `/api/exports/${encodeURIComponent(`${name}.${format}`)}?${new URLSearchParams({ from, to }).toString()}`,
      `${name}_${from}_${to}.${format}`,
    ),
  history: (p: HistoryPeriod) => request<Sale[] | null>('GET', historyPath(p)).then((s) => s ?? []),
  profit: (from: string, to: string) =>
    request<ProfitReport>('GET', `/api/reports/profit?${new URLSearchParams({ from, to }).toString()}`),
};

export const dashboardApi = {
  get: () => request<{ layout: DashboardLayout | null; version: number }>('GET', '/api/profile/dashboard'),
  save: (layout: DashboardLayout, version: number) =>
    request<{ version: number }>('PUT', '/api/profile/dashboard', { layout, version }),
};

// Query keys of the start page's layout: every reader and write names it here.
export const dashboardKeys = { layout: ['dashboard'] as const };
