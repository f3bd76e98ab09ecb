// Customers and their credit ledgers.
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import type { ReceiptStore } from './sales';
import { download, request } from './request';

export interface Customer {
  id: string;
  name: string;
  phone: string;
  note: string;
  creditLimitCents: number | null; // null: no limit; 0: no credit
  balanceCents: number; // what the customer owes; below 0 is a balance in favour
  availableCents: number | null;
  createdAt: number;
  archivedAt?: number;
  lastPaymentAt?: number;
}

export interface CustomerInput {
  id?: string;
  name: string;
  phone: string;
  note: string;
  creditLimitCents?: number;
  unlimited?: boolean;
}

export interface LedgerEntry {
  id: string;
  customerId: string;
  kind: string;
  amountCents: number;
  saleId?: string;
  saleFolio?: number;
  paymentMethod?: string;
  note: string;
  user: string;
  createdAt: number;
  balanceAfterCents: number;
  date?: string;
}

export interface PaymentReceipt {
  store: ReceiptStore;
  entryId: string;
  customer: string;
  date: string;
  cashier: string;
  paymentMethod: string;
  previousBalanceCents: number;
  amountCents: number;
  newBalanceCents: number;
  note: string;
  reprint: boolean;
  notice: string;
}

export interface PaymentResult {
  entry: LedgerEntry;
  customer: Customer;
  receipt: PaymentReceipt;
}

export interface Statement {
  store: ReceiptStore;
  customer: Customer;
  from: string;
  to: string;
  openingCents: number;
  entries: LedgerEntry[];
  chargesCents: number;
  creditsCents: number;
  closingCents: number;
}

export interface Aging {
  current: number; // 0 to 30 days
  days31: number;
  days61: number;
  over90: number;
}

export interface Receivables {
  totalCents: number; // what customers owe
  creditBalanceCents: number; // what the store owes customers
  aging: Aging;
  customers: { customer: Customer; aging: Aging; oldestChargeAt?: number }[];
}

const customer = (id: string) => `/api/customers/${encodeURIComponent(id)}`;

function range(from: string, to: string): string {
  return new URLSearchParams({ from, to }).toString();
}

export const customersApi = {
  list: (query: string, archived = false) =>
    request<Customer[]>('GET', `/api/customers?${new URLSearchParams({ query, archived: archived ? '1' : '0' })}`),
  get: (id: string) => request<Customer>('GET', customer(id)),
  create: (body: CustomerInput) => request<Customer>('POST', '/api/customers', body),
  update: (body: CustomerInput) => request<Customer>('PUT', '/api/customers', body),
  archive: (id: string, archived: boolean) => request<Customer>('POST', `${customer(id)}/archive`, { archived }),
  pay: (id: string, amountCents: number, paymentMethod: string, note: string) =>
    request<PaymentResult>('POST', `${customer(id)}/payments`, { amountCents, paymentMethod, note }),
  adjust: (id: string, amountCents: number, note: string) =>
    request<LedgerEntry>('POST', `${customer(id)}/adjustments`, { amountCents, note }),
  statement: (id: string, from = '', to = '') =>
    request<Statement>('GET', `${customer(id)}/statement?${range(from, to)}`),
  statementCsv: (id: string, from = '', to = '') =>
    download(`${customer(id)}/statement.csv?${range(from, to)}`, 'estado-cuenta.csv'),
  printStatement: (id: string, printerId: string, from = '', to = '') =>
    request<void>('POST', `${customer(id)}/statement/print`, { printerId, from, to }),
  paymentReceipt: (entryId: string, reprint: boolean) =>
    request<PaymentReceipt>(
      'GET',
      `/api/customer-payments/${encodeURIComponent(entryId)}/receipt?reprint=${reprint ? 1 : 0}`,
    ),
  printPayment: (entryId: string, printerId: string, reprint: boolean) =>
    request<void>('POST', `/api/customer-payments/${encodeURIComponent(entryId)}/print`, { printerId, reprint }),
  receivables: () => request<Receivables>('GET', '/api/reports/receivables'),
};

// Query keys of customers: every reader and invalidation names them here.
export const customerKeys = {
  all: ['customers'] as const,
  lists: ['customers', 'list'] as const,
  list: (q: string, archived: boolean) => ['customers', 'list', q, archived] as const,
  receivables: ['customers', 'receivables'] as const,
  detail: (id: string) => ['customers', id] as const,
  statement: (id: string, from: unknown, to: unknown) => ['customers', id, 'statement', from, to] as const,
};

// Customers found by what is typed; the last rows stay up while the next ones load.
export const useCustomerList = (q: string, archived: boolean) =>
  useQuery({
    queryKey: customerKeys.list(q, archived),
    queryFn: () => customersApi.list(q, archived),
    placeholderData: keepPreviousData,
  });
