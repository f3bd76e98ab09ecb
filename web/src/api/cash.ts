// Cash drawer shifts.
import { useQuery } from '@tanstack/react-query';
import type { ReceiptStore } from './sales';
import { request } from './request';

export interface CashSession {
  id: string;
  userId: string;
  user: string;
  openedAt: number;
  openingCents: number;
  closedAt?: number;
  closedByName?: string;
  countedCents?: number;
  expectedCents?: number;
  differenceCents?: number;
  note: string;
}

export interface CashMovement {
  id: string;
  kind: 'in' | 'out' | string;
  amountCents: number;
  reason: string;
  refId?: string;
  user: string;
  createdAt: number;
}

export interface CurrentCashSession {
  session: CashSession | null;
  movements: CashMovement[];
  expectedCents?: number;
}

export interface PaymentTotal {
  method: string;
  count: number;
  totalCents: number;
}

export interface CashReport {
  session: CashSession;
  store: ReceiptStore;
  opened: string;
  closed?: string;
  blind: boolean;
  salesCount: number;
  byMethod: PaymentTotal[];
  voidedCount: number;
  voidedCents: number;
  returnsCount: number;
  returnedCents: number;
  movements: CashMovement[];
  inCents: number;
  outCents: number;
  cashSalesCents: number;
  expectedCents?: number;
  countedCents?: number;
  differenceCents?: number;
  topProducts: { name: string; unit: string; quantityMilli: number; totalCents: number; lines: number }[];
  reprint: boolean;
}

export interface CashDay {
  date: string;
  reports: CashReport[];
  byMethod: PaymentTotal[];
  openCount: number;
  expectedCents: number;
  countedCents: number;
  differenceCents: number;
}

export interface Denomination {
  valueCents: number;
  count: number;
}

export interface CloseRequest {
  countedCents: number;
  denominations?: Denomination[];
  note: string;
}

// Bills and coins a count accepts, largest first.
export const denominations = [100000, 50000, 20000, 10000, 5000, 2000, 1000, 500, 200, 100, 50, 20, 10];

const session = (id: string) => `/api/cash-sessions/${encodeURIComponent(id)}`;

export const cashApi = {
  current: () => request<CurrentCashSession>('GET', '/api/cash-sessions/current'),
  open: (openingCents: number) => request<CashSession>('POST', '/api/cash-sessions/open', { openingCents }),
  registers: () => request<{ open: number }>('GET', '/api/cash-sessions/registers'),
  move: (kind: 'in' | 'out', amountCents: number, reason: string) =>
    request<CashMovement>('POST', '/api/cash-sessions/current/movements', { kind, amountCents, reason }),
  closeCurrent: (body: CloseRequest) => request<CashReport>('POST', '/api/cash-sessions/current/close', body),
  report: (id: string, reprint = false) => request<CashReport>('GET', `${session(id)}?reprint=${reprint ? 1 : 0}`),
  print: (id: string, printerId: string, reprint: boolean) =>
    request<void>('POST', `${session(id)}/print`, { printerId, reprint }),
  list: (q: { from?: string; to?: string; userId?: string; status?: string }) =>
    request<CashSession[]>('GET', `/api/cash-sessions?${new URLSearchParams(q as Record<string, string>)}`),
  day: (date: string) => request<CashDay>('GET', `/api/cash-sessions/day?date=${encodeURIComponent(date)}`),
  close: (id: string, body: CloseRequest) => request<CashReport>('POST', `${session(id)}/close`, body),
};

// Query keys of cash sessions: every reader and invalidation names them here.
export const cashKeys = {
  all: ['cash'] as const,
  current: ['cash', 'current'] as const,
  days: ['cash', 'day'] as const,
  day: (date: string) => ['cash', 'day', date] as const,
  lists: ['cash', 'list'] as const,
  list: (from: unknown, to: unknown, status: unknown) => ['cash', 'list', from, to, status] as const,
  registers: ['cash', 'registers'] as const,
  report: (id: string) => ['cash', 'report', id] as const,
};

// A shift's cut, as the cashier's window and the shifts screen show it.
export const useCashReport = (id: string) =>
  useQuery({ queryKey: cashKeys.report(id), queryFn: () => cashApi.report(id) });
