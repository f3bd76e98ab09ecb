import type { Customer } from '../api/customers';
import { formatMoney } from '../format/units';

export function balanceText(c: Customer): string {
  if (c.balanceCents > 0) return `Debe ${formatMoney(c.balanceCents)}`;
  if (c.balanceCents < 0) return `A favor ${formatMoney(-c.balanceCents)}`;
  return 'Al corriente';
}

export function creditText(c: Customer): string {
  if (c.creditLimitCents === null) return 'Sin límite';
  if (c.creditLimitCents === 0) return 'Sin crédito';
  return `${formatMoney(c.creditLimitCents)} (disponible ${formatMoney(c.availableCents ?? 0)})`;
}
