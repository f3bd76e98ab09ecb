// The sale as the extensions' commands at the counter read and change it,
// from the bar's buttons and keys and from their views alike.
import type { Dispatch } from 'react';
import { catalogApi } from '../api/catalog';
import { customersApi, type Customer } from '../api/customers';
import { ApiError } from '../api/request';
import type { CartAction, CartLine } from '../screens/counter/cart';
import type { Result } from './checks';
import { applyOps, wanted, type Lookups, type Origin, type SaleState } from './saleOps';

export interface CommandBarProps {
  lines: CartLine[];
  dispatch: Dispatch<CartAction>;
  customer: Customer | null;
  setCustomer: (c: Customer | null) => void;
  // The till runs "ext:<id>:<cmd>" keys through this, and stops listening while a window is open.
  register: (run: ((action: string) => boolean) | null) => void;
  onWindow: (open: boolean) => void;
}

export const commandKey = (c: { extensionId: string; id: string }) => `ext:${c.extensionId}:${c.id}`;

async function lookups(ops: unknown[]): Promise<Lookups> {
  const { skus, customers } = wanted(ops);
  const found: Lookups = { sku: new Map(), customer: new Map() };
  await Promise.all([
    ...skus.map(async (sku) => found.sku.set(sku, await catalogApi.scan(sku))),
    ...customers.map(async (id) => {
      try {
        found.customer.set(id, await customersApi.get(id));
      } catch (err) {
        if (!(err instanceof ApiError && err.status === 404)) throw err;
      }
    }),
  ]);
  return found;
}

// Applies a command's operations to the sale, all or none.
export async function applyToSale(
  sale: () => SaleState,
  props: CommandBarProps,
  ops: unknown[],
  origin: Origin,
): Promise<Result> {
  const found = await lookups(ops);
  const r = applyOps(sale(), ops, found, origin);
  if (!r.ok) return { ok: false, code: r.code, message: r.message, index: r.index };
  props.dispatch({ type: 'replace', lines: r.state.lines });
  if (r.state.customer !== sale().customer) props.setCustomer(r.state.customer);
  return { ok: true, output: null };
}
