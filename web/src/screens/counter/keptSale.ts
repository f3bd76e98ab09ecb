// The sale being rung up, kept for this tab: it outlasts a visit to another
// screen and a reload, and goes once it is recorded or cancelled. It is
// only given back to the user who rang it up.
import type { Customer } from '../../api/customers';
import { saleKey } from '../../app/view';
import type { CartLine } from './cart';

export interface KeptSale {
  lines: CartLine[];
  customer: Customer | null;
}

const none: KeptSale = { lines: [], customer: null };

export function keptSale(userId: string): KeptSale {
  try {
    const kept = JSON.parse(sessionStorage.getItem(saleKey) ?? 'null');
    if (kept?.userId !== userId || !Array.isArray(kept.lines)) return none;
    return { lines: kept.lines, customer: kept.customer ?? null };
  } catch {
    return none; // written by another version of the page: nothing to give back
  }
}

export function keepSale(userId: string, sale: KeptSale) {
  if (sale.lines.length === 0 && !sale.customer) sessionStorage.removeItem(saleKey);
  else sessionStorage.setItem(saleKey, JSON.stringify({ userId, ...sale }));
}
