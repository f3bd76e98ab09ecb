// The shop's suppliers and what each one has supplied.
import { useQuery } from '@tanstack/react-query';
import type { FieldValue } from './fields';
import { request } from './request';

export interface ProviderInput {
  name: string;
  phone: string;
  email: string;
  rfc: string;
  legalName: string;
  note: string;
  creditDays: number;
  fields?: FieldValue[];
}

export interface Provider extends ProviderInput {
  id: string;
}

export interface ProviderHistory {
  products: {
    id: string;
    name: string;
    sku: string;
    unit: string;
    stockMilli: number;
    isPrimary: boolean;
    providerStockMilli: number;
  }[];
}

export const providersApi = {
  list: () => request<Provider[]>('GET', '/api/providers'),
  create: (p: ProviderInput) => request<void>('POST', '/api/providers', p),
  update: (p: Provider) => request<void>('PUT', '/api/providers', p),
  remove: (providerId: string) => request<void>('DELETE', `/api/providers/${encodeURIComponent(providerId)}`),
  history: (providerId: string) =>
    request<ProviderHistory>('GET', `/api/providers/${encodeURIComponent(providerId)}/history`),
};

// Query keys of providers: every reader and invalidation names them here.
export const providerKeys = {
  all: ['providers'] as const,
  history: (id: string) => ['providers', 'history', id] as const,
};

export const useProviders = () => useQuery({ queryKey: providerKeys.all, queryFn: providersApi.list });
