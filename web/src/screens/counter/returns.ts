// What returning some of a sale gives back, worked out as the server
// does, so the amount shows before the return is confirmed.
import type { SaleItem } from '../../api/sales';
import { formatQty } from '../../format/units';

// What is still returnable of a line, in its own measure: packs or thousandths.
export function pending(item: SaleItem): number {
  if (item.presentationCount) return item.presentationCount - (item.returnedPresentationCount ?? 0);
  return item.quantityMilli - (item.returnedMilli ?? 0);
}

// What is left to return, said for the line's field.
export function pendingText(item: SaleItem): string {
  const left = pending(item);
  if (item.presentationCount) return `${left === 1 ? 'Queda' : 'Quedan'} ${left} por devolver.`;
  return `${left === 1000 && item.unit === 'piece' ? 'Queda' : 'Quedan'} ${formatQty(left, item.unit)} por devolver.`;
}

// The refund of `amount` (packs or thousandths, in the line's measure): the
// last return of a line takes exactly what is left of its money; any other
// a share of the line rounded half up, or whole packs, never more than what
// is left.
export function refundOf(item: SaleItem, amount: number): number {
  const left = item.subtotalCents - (item.returnedCents ?? 0);
  if (amount === pending(item)) return left;
  if (item.presentationCount) return Math.min(item.unitPriceCents * amount, left);
  const sold = BigInt(item.quantityMilli);
  const share = (BigInt(item.subtotalCents) * BigInt(amount) + sold / 2n) / sold;
  return Math.min(Number(share), left);
}
