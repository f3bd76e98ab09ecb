// Sales, returns, receipts and printers, as the counter uses them.
import { request, requestWithHeaders } from './request';

export type PaymentMethod = 'cash' | 'card' | 'transfer' | 'wallet' | 'credit';

export const paymentLabels: Record<string, string> = {
  cash: 'Efectivo',
  card: 'Tarjeta',
  transfer: 'Transferencia',
  credit: 'A crédito',
  wallet: 'Saldo a favor',
  mixed: 'Mixto',
};

export function paymentLabel(method: string): string {
  return paymentLabels[method] ?? 'Efectivo';
}

export interface CheckoutItem {
  id: string;
  quantityMilli?: number;
  amountCents?: number;
  presentationId?: string;
  count?: number;
  origin?: { extension: string; command: string };
}

export interface PaymentInput {
  method: PaymentMethod;
  amountCents: number;
  tenderedCents?: number;
}

export interface CheckoutRequest {
  items: CheckoutItem[];
  payments: PaymentInput[];
  customerId?: string;
  allowShortage: boolean;
  allowOverLimit?: boolean;
  // Names this one sale: sent again, the server gives back the sale it
  // recorded under it instead of recording another.
  idempotencyKey?: string;
}

// A recorded sale, and whether an earlier request had recorded it already.
export interface Checkout {
  sale: Sale;
  replayed: boolean;
}

export interface SaleItem {
  id: string;
  productId: string;
  productName: string;
  unitPriceCents: number;
  unit: string;
  quantityMilli: number;
  subtotalCents: number;
  presentationId?: string;
  presentationName?: string;
  presentationCount?: number;
  returnedMilli?: number;
  returnedCents?: number;
  returnedPresentationCount?: number;
}

export interface Sale {
  id: string;
  folio: number;
  userId: string;
  user: string;
  createdAt: number;
  totalCents: number;
  paidCents: number;
  paymentMethod: string;
  payments: { method: string; amountCents: number; tenderedCents: number }[];
  customerId?: string;
  customerName?: string;
  printedAt?: number;
  voidedAt?: number;
  items: SaleItem[];
  lotWarnings?: { kind: string; productName: string; lotCode: string; expiresAt: number }[];
}

export interface ReturnItemInput {
  saleItemId: string;
  quantityMilli?: number;
  presentationCount?: number;
}

export interface ReturnRequest {
  items: ReturnItemInput[];
  refundKind?: 'cash' | 'account';
  customerId?: string;
}

export interface SaleReturn {
  id: string;
  saleId: string;
  saleFolio: number;
  folio: number;
  createdAt: number;
  refundKind: string;
  totalCents: number;
  cashCents: number;
  accountCents: number;
  balanceAfterCents?: number;
  fullyReturned: boolean;
}

export interface ReceiptStore {
  name: string;
  address: string;
  phone: string;
  rfc: string;
}

export interface Receipt {
  store: ReceiptStore;
  saleId: string;
  folio: number;
  date: string;
  cashier: string;
  customer?: string;
  lines: {
    name: string;
    quantityMilli: number;
    unit: string;
    unitPriceCents: number;
    presentation?: string;
    presentationCount?: number;
    subtotalCents: number;
  }[];
  totalCents: number;
  paymentMethod: string;
  payments: { method: string; amountCents: number; tenderedCents?: number }[];
  paidCents: number;
  changeCents: number;
  balanceAfterCents?: number;
  footer: string;
  notice: string;
  reprint: boolean;
  voided: boolean;
  returnedCents?: number;
  netCents?: number;
}

export interface ReturnReceipt {
  store: ReceiptStore;
  returnId: string;
  folio: number;
  saleFolio: number;
  date: string;
  cashier: string;
  customer?: string;
  lines: {
    name: string;
    quantityMilli: number;
    unit: string;
    presentation?: string;
    presentationCount?: number;
    amountCents: number;
  }[];
  totalCents: number;
  refundKind: string;
  cashCents: number;
  accountCents: number;
  balanceAfterCents?: number;
  reprint: boolean;
  notice: string;
}

export interface Printer {
  id: string;
  name: string;
  kind: string;
}

const sale = (id: string) => `/api/sales/${encodeURIComponent(id)}`;

export const salesApi = {
  create: async (body: CheckoutRequest): Promise<Checkout> => {
    const { value, headers } = await requestWithHeaders<Sale>('PUT', '/api/sales', body);
    return { sale: value, replayed: headers.get('Idempotent-Replayed') === 'true' };
  },
  history: () => request<Sale[]>('GET', '/api/sales'),
  returns: (id: string) => request<SaleReturn[]>('GET', `${sale(id)}/returns`),
  returnItems: (id: string, body: ReturnRequest) => request<SaleReturn>('POST', `${sale(id)}/returns`, body),
  void: (id: string) => request<void>('DELETE', sale(id)),
  receipt: (id: string, reprint: boolean) => request<Receipt>('GET', `${sale(id)}/receipt?reprint=${reprint ? 1 : 0}`),
  returnReceipt: (id: string, returnId: string, reprint: boolean) =>
    request<ReturnReceipt>(
      'GET',
      `${sale(id)}/returns/${encodeURIComponent(returnId)}/receipt?reprint=${reprint ? 1 : 0}`,
    ),
  print: (id: string, printerId: string, reprint: boolean) =>
    request<void>('POST', `${sale(id)}/print`, { printerId, reprint }),
  printReturn: (id: string, returnId: string, printerId: string, reprint: boolean) =>
    request<void>('POST', `${sale(id)}/returns/${encodeURIComponent(returnId)}/print`, { printerId, reprint }),
  printers: () => request<Printer[]>('GET', '/api/printers'),
};

// Query keys of sales: every reader and invalidation names them here.
export const saleKeys = {
  all: ['sales'] as const,
  mine: ['sales', 'mine'] as const,
  returns: (id: string) => ['sales', id, 'returns'] as const,
};
