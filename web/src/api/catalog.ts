// What the counter reads of the catalogue: scanning and the text search.
import { ApiError, request } from './request';

export interface Presentation {
  id: string;
  productId: string;
  name: string;
  factorMilli: number;
  priceCents: number;
  barcode: string;
  forPurchase: boolean;
  imageVersion?: number;
}

export interface Product {
  id: string;
  kind: string; // "simple" or "kit"
  name: string;
  sku: string;
  priceCents: number;
  unit: string;
  stockMilli: number;
  presentations?: Presentation[];
  archivedAt?: number;
}

export interface ScanResult {
  product: Product;
  presentation?: Presentation;
}

export interface ProviderStock {
  providerId: string;
  providerName: string;
  isPrimary: boolean;
  remainingMilli: number;
}

export const catalogApi = {
  providerStock: (productId: string) =>
    request<ProviderStock[]>('GET', `/api/checkout/provider-stock/${encodeURIComponent(productId)}`),
  // Nothing when no product has the code: a miss, not a failure.
  scan: async (code: string): Promise<ScanResult | undefined> => {
    try {
      return await request<ScanResult>('GET', `/api/scan/${encodeURIComponent(code)}`);
    } catch (err) {
      if (err instanceof ApiError && err.code === 'code-not-found') return undefined;
      throw err;
    }
  },
  search: (query: string) => request<Product[]>('GET', `/api/products/${encodeURIComponent(query)}`),
};
