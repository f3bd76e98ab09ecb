// Stock moves and the kardex, lots, and kits.
import { request } from './request';
import type { FieldValue } from './fields';
import type { ProviderRef } from './products';

export type MoveKind = 'waste' | 'adjust' | 'count';

export interface StockMove {
  id: string;
  productId: string;
  productName: string;
  unit: string;
  kind: string;
  deltaMilli: number;
  unitCostCents?: number;
  stockAfterMilli: number;
  reason: string;
  refId?: string;
  saleFolio?: number;
  userId: string;
  user: string;
  extensionId?: string;
  createdAt: number;
}

export interface MoveRequest {
  productId: string;
  kind: MoveKind;
  deltaMilli?: number;
  countedMilli?: number;
  reason: string;
  providerId?: string;
  lotCode?: string;
  expiresAt?: number;
}

export interface StockLot {
  id: string;
  providerId?: string;
  providerName: string;
  lotCode: string;
  expiresAt?: number;
  qtyInMilli: number;
  remainingMilli: number;
  costCents?: number;
  createdAt: number;
  expired: boolean;
}

export interface ExpiringLot {
  lotId: string;
  productId: string;
  productName: string;
  unit: string;
  providerName: string;
  lotCode: string;
  expiresAt: number;
  remainingMilli: number;
  costCents?: number;
  expired: boolean;
}

export interface LotLedger {
  lot: StockLot & { productId: string; productName: string; unit: string };
  entries: {
    type: 'in' | 'out';
    movementId: string;
    kind: string;
    quantityMilli: number;
    returnedMilli: number;
    saleFolio?: number;
    createdAt: number;
  }[];
}

export interface KitComponent {
  componentId: string;
  name: string;
  unit: string;
  quantityMilli: number;
  stockMilli: number;
  archived: boolean;
}

export interface Kit {
  id: string;
  mode: 'virtual' | 'stocked';
  name: string;
  description: string;
  sku: string;
  priceCents: number;
  unit: string;
  stockMilli: number;
  assemblableMilli: number;
  availableMilli: number;
  limitingComponentId: string;
  recipeCostCents?: number | null;
  costCents?: number | null;
  suggestedPriceCents: number;
  provider: ProviderRef;
  externalId?: string;
  archivedAt?: number;
  fields?: FieldValue[];
  components: KitComponent[];
}

export interface KitInput {
  mode?: 'virtual' | 'stocked';
  name: string;
  description: string;
  sku: string;
  priceCents: number;
  idProvider: string;
  externalId: string;
  components: { componentId: string; quantityMilli: number }[];
}

export interface KitAssembly {
  kitId: string;
  quantity: number;
  stockAfterMilli: number;
  components: { componentId: string; name: string; quantityMilli: number; stockAfterMilli: number }[];
}

const id = encodeURIComponent;

export const stockApi = {
  move: (m: MoveRequest) => request<{ move?: StockMove }>('POST', '/api/stock/moves', m),
  // The kardex of a product; from and to are calendar days, either may be empty.
  moves: (productId: string, from = '', to = '') =>
    request<StockMove[]>('GET', `/api/stock/moves?${new URLSearchParams({ productId, from, to }).toString()}`),
};

export const lotsApi = {
  ofProduct: (productId: string) => request<StockLot[]>('GET', `/api/products/${id(productId)}/lots`),
  ledger: (lotId: string) => request<LotLedger>('GET', `/api/lots/${id(lotId)}/ledger`),
  expiring: (days: unknown) => request<ExpiringLot[]>('GET', `/api/lots/expiring?days=${days}`),
};

export const kitsApi = {
  list: (archived: boolean) => request<Kit[]>('GET', `/api/kits${archived ? '?archived=1' : ''}`),
  get: (kitId: string) => request<Kit>('GET', `/api/kits/${id(kitId)}`),
  create: (k: KitInput) => request<Kit>('POST', '/api/kits', k),
  update: (kitId: string, k: KitInput) => request<Kit>('PUT', `/api/kits/${id(kitId)}`, k),
  assemble: (kitId: string, quantity: number, undo = false) =>
    request<KitAssembly>('POST', `/api/kits/${id(kitId)}/${undo ? 'disassemble' : 'assemble'}`, { quantity }),
};

// Query keys of lots and kits: every reader and invalidation names them here.
export const lotKeys = {
  all: ['lots'] as const,
  expiring: (days: unknown) => ['lots', 'expiring', days] as const,
  ledger: (id: string) => ['lots', 'ledger', id] as const,
  product: (id: string) => ['lots', 'product', id] as const,
};
export const kitKeys = {
  all: ['kits'] as const,
  list: (archived: boolean) => ['kits', archived] as const,
};
