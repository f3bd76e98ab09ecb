// The catalogue as the products screens see it: pages, products with their
// costs and providers, pictures, presentations, restock and stock moves.
import { useQuery, type QueryClient } from '@tanstack/react-query';
import type { Presentation } from './catalog';
import type { FieldValue } from './fields';
import { fetchBlob, request, upload } from './request';

export type { Presentation };

export interface ProviderRef {
  id: string;
  name: string;
  costCents?: number;
}

export interface Product {
  id: string;
  kind: string; // "simple" or "kit"
  kitMode?: string;
  name: string;
  description: string;
  sku: string;
  priceCents: number;
  unit: string;
  stockMilli: number;
  minStockMilli: number;
  targetStockMilli: number;
  costCents?: number;
  stockStatus: string; // "ok", "low" or "out"
  provider: ProviderRef;
  providers?: ProviderRef[];
  externalId?: string;
  imageVersion?: number;
  presentations?: Presentation[];
  fields?: FieldValue[];
  archivedAt?: number;
  createdAt: number;
}

export interface ProductPage {
  items: Product[];
  total: number;
}

export type ProductOrder = 'name' | 'newest' | 'oldest';

export interface PageQuery {
  query: string;
  order: ProductOrder;
  archived: boolean;
  noCost: boolean;
  providerIds: string[];
  limit: number;
  offset: number;
}

export interface ProviderCost {
  providerId: string;
  costCents: number;
}

// What the product form sends; a new product also carries its opening stock.
export interface ProductInput {
  name: string;
  description: string;
  sku: string;
  priceCents: number;
  unit: string;
  costCents?: number;
  minStockMilli: number;
  targetStockMilli: number;
  idProvider: string;
  providerIds: string[];
  providerCosts: ProviderCost[];
  externalId: string;
  fields?: FieldValue[];
}

export interface NewProduct extends ProductInput {
  stockMilli: number;
  initialLotCode?: string;
  initialExpiresAt?: number;
}

export interface RestockItem {
  id: string;
  name: string;
  sku: string;
  unit: string;
  stockMilli: number;
  minStockMilli: number;
  status: string;
  suggestedMilli: number;
  suggestedPresentation?: { id: string; name: string; factorMilli: number; count: number };
}

export interface RestockGroup {
  provider: { id: string; name: string; phone: string; email: string };
  items: RestockItem[];
}

export type NewPresentation = Omit<Presentation, 'id' | 'imageVersion'>;

export type ImageSize = 'thumb' | 'full';

// The query string of a catalogue page; only what differs from the defaults.
export function pageSearch(q: PageQuery): string {
  const params = new URLSearchParams();
  if (q.query.trim()) params.set('query', q.query.trim());
  if (q.order !== 'name') params.set('order', q.order);
  if (q.archived) params.set('archived', '1');
  if (q.noCost) params.set('noCost', '1');
  for (const id of q.providerIds) params.append('providerId', id);
  params.set('limit', String(q.limit));
  params.set('offset', String(q.offset));
  return params.toString();
}

const id = encodeURIComponent;

export const productsApi = {
  page: (q: PageQuery) => request<ProductPage>('GET', `/api/catalog/products?${pageSearch(q)}`),
  all: () => request<Product[]>('GET', '/api/products'),
  create: (p: NewProduct) => request<void>('POST', '/api/products', p),
  update: (p: ProductInput & { id: string }) => request<void>('PUT', '/api/products', p),
  archive: (productId: string, archived: boolean) =>
    request<Product>('POST', `/api/products/${id(productId)}/archive`, { archived }),
  remove: (productId: string) => request<void>('DELETE', `/api/products/${id(productId)}`),
  restock: () => request<RestockGroup[]>('GET', '/api/restock'),

  presentations: (productId: string) => request<Presentation[]>('GET', `/api/presentations?productId=${id(productId)}`),
  createPresentation: (p: NewPresentation) => request<void>('POST', '/api/presentations', p),
  updatePresentation: (p: Presentation) => request<void>('PUT', '/api/presentations', p),
  removePresentation: (presentationId: string) => request<void>('DELETE', `/api/presentations/${id(presentationId)}`),
};

// Pictures of products ("product-images") and of presentations
// ("presentation-images"). The version in the address lets the browser keep
// each picture for good: a new upload changes the address.
export type ImageKind = 'product-images' | 'presentation-images';

export const imagesApi = {
  path: (kind: ImageKind, ownerId: string, size: ImageSize, version: number) =>
    `/api/${kind}/${id(ownerId)}?size=${size}&v=${version}`,
  get: (kind: ImageKind, ownerId: string, size: ImageSize, version: number) =>
    fetchBlob(imagesApi.path(kind, ownerId, size, version)),
  upload: (kind: ImageKind, ownerId: string, file: Blob) =>
    upload<{ imageVersion: number }>(`/api/${kind}/${id(ownerId)}`, file),
  remove: (kind: ImageKind, ownerId: string) => request<void>('DELETE', `/api/${kind}/${id(ownerId)}`),
};

// Query keys of the catalogue: every reader and invalidation names them here.
export const productKeys = {
  all: ['products'] as const,
  detail: (id: string) => ['products', 'one', id] as const,
  find: (q: string) => ['products', 'find', q] as const,
  page: (filters: unknown, page: number) => ['products', 'page', filters, page] as const,
  pick: (q: string) => ['products', 'page', 'pick', q] as const,
  kardex: (id: string, from: unknown, to: unknown) => ['products', 'kardex', id, from, to] as const,
  presentations: (id: string) => ['products', 'presentations', id] as const,
  providerStock: (id: string) => ['products', id, 'provider-stock'] as const,
  restock: ['products', 'restock'] as const,
};

// The server has no route for one product: a product opened from a page of
// the list starts from that row, and a product opened by its address (a
// reload) is found in the full list.
export function rememberProduct(client: QueryClient, product: Product) {
  client.setQueryData(productKeys.detail(product.id), product);
}

export function useProduct(id: string) {
  return useQuery({
    queryKey: productKeys.detail(id),
    queryFn: async () => {
      const found = (await productsApi.all()).find((p) => p.id === id);
      if (!found) throw new Error('El producto no existe.');
      return found;
    },
  });
}
