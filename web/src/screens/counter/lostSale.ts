// A sale whose answer never came back may still have been recorded. Before
// the cashier tries again, the latest sales are read and one that matches
// the attempt is taken as that sale, so it is not charged twice.
import type { CheckoutItem, CheckoutRequest, Sale, SaleItem } from '../../api/sales';

// How far back a recorded sale may lie and still be the attempt's.
export const lostSaleWindowMs = 10 * 60 * 1000;

// Sales this page saw recorded: an identical earlier sale is never mistaken
// for the one whose answer was lost.
const answered = new Set<string>();

export function noteAnswered(sale: Sale) {
  answered.add(sale.id);
}

function sameLine(want: CheckoutItem, got: SaleItem): boolean {
  if (want.id !== got.productId) return false;
  if (want.presentationId) return want.presentationId === got.presentationId && want.count === got.presentationCount;
  if (got.presentationId) return false;
  if (want.amountCents !== undefined) return want.amountCents === got.subtotalCents;
  return want.quantityMilli === got.quantityMilli;
}

// Every requested line has its own recorded line, in any order.
function sameLines(want: CheckoutItem[], got: SaleItem[]): boolean {
  if (want.length !== got.length) return false;
  const left = [...got];
  return want.every((w) => {
    const i = left.findIndex((g) => sameLine(w, g));
    if (i < 0) return false;
    left.splice(i, 1);
    return true;
  });
}

export function findRecorded(
  sales: Sale[],
  attempt: Pick<CheckoutRequest, 'items' | 'customerId'>,
  totalCents: number,
  now: number,
): Sale | undefined {
  return sales
    .filter(
      (s) =>
        !answered.has(s.id) &&
        !s.voidedAt &&
        now - s.createdAt <= lostSaleWindowMs &&
        s.totalCents === totalCents &&
        (s.customerId || undefined) === (attempt.customerId || undefined) &&
        sameLines(attempt.items, s.items),
    )
    .sort((a, b) => b.createdAt - a.createdAt)[0];
}
