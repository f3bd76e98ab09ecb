// The sale being rung up: its lines and what they come to. The server prices
// the sale again when it is recorded; these figures follow its rules so the
// cashier sees the same total before paying.
import type { Presentation, Product } from '../../api/catalog';
import type { CheckoutItem, Sale } from '../../api/sales';
import { isBulk } from '../../format/units';
import { freshen, type Catalog } from './freshen';

export interface CartLine {
  key: string; // product, or product and pack
  product: Product;
  presentation?: Presentation;
  quantityMilli?: number; // by quantity
  amountCents?: number; // bulk goods sold by money's worth
  count?: number; // packs
  origin?: { extension: string; command: string }; // the checkout command that added or changed it
}

// Price of a quantity, whole units first and the fraction rounded half up.
export function amountFor(unitCents: number, quantityMilli: number): number {
  const whole = Math.floor(quantityMilli / 1000);
  const rest = quantityMilli - whole * 1000;
  return unitCents * whole + Math.floor((unitCents * rest + 500) / 1000);
}

export function lineTotal(line: CartLine): number {
  if (line.presentation) return (line.count ?? 0) * line.presentation.priceCents;
  if (line.amountCents !== undefined) return line.amountCents;
  return amountFor(line.product.priceCents, line.quantityMilli ?? 0);
}

export function cartTotal(lines: CartLine[]): number {
  return lines.reduce((sum, line) => sum + lineTotal(line), 0);
}

// What a line takes from stock, in thousandths of the product's unit.
export function lineQuantity(line: CartLine): number {
  if (line.presentation) return (line.count ?? 0) * line.presentation.factorMilli;
  if (line.amountCents !== undefined) {
    return line.product.priceCents > 0 ? Math.floor((line.amountCents * 1000) / line.product.priceCents) : 0;
  }
  return line.quantityMilli ?? 0;
}

export type CartAction =
  | { type: 'add'; product: Product; presentation?: Presentation; quantityMilli?: number; amountCents?: number }
  | { type: 'step'; key: string; by: 1 | -1 }
  | { type: 'set'; key: string; quantityMilli?: number; amountCents?: number; count?: number }
  | { type: 'remove'; key: string }
  | { type: 'clear' }
  | { type: 'sold'; lines: CartLine[] }
  | { type: 'replace'; lines: CartLine[] }
  // The products as the server has them now.
  | { type: 'catalog'; catalog: Catalog };

function keyOf(product: Product, presentation?: Presentation) {
  return presentation ? `${product.id}/${presentation.id}` : product.id;
}

// Lines by money's worth are numbered apart, past any kept from before.
function nextAmountKey(lines: CartLine[], product: Product): string {
  const taken = lines.map((l) => Number(/\$(\d+)$/.exec(l.key)?.[1] ?? 0));
  return `${product.id}$${Math.max(0, ...taken) + 1}`;
}

// Scanning the same product again adds one more to its line; a bulk line
// by money's worth always stands alone, as the server never merges those.
export function cartReducer(lines: CartLine[], action: CartAction): CartLine[] {
  switch (action.type) {
    case 'add': {
      const { product, presentation } = action;
      if (action.amountCents !== undefined) {
        return [...lines, { key: nextAmountKey(lines, product), product, amountCents: action.amountCents }];
      }
      const key = keyOf(product, presentation);
      const existing = lines.find((l) => l.key === key);
      const step = presentation ? 1 : (action.quantityMilli ?? 1000);
      if (existing) {
        return lines.map((l) =>
          l.key !== key
            ? l
            : presentation
              ? { ...l, count: (l.count ?? 0) + 1 }
              : { ...l, quantityMilli: (l.quantityMilli ?? 0) + step },
        );
      }
      return [
        ...lines,
        presentation ? { key, product, presentation, count: 1 } : { key, product, quantityMilli: step },
      ];
    }
    case 'step':
      return lines.flatMap((l) => {
        if (l.key !== action.key) return [l];
        if (l.presentation) {
          const count = (l.count ?? 0) + action.by;
          return count > 0 ? [{ ...l, count }] : [];
        }
        if (l.amountCents !== undefined) return [l];
        const quantityMilli = (l.quantityMilli ?? 0) + action.by * 1000;
        return quantityMilli > 0 ? [{ ...l, quantityMilli }] : [];
      });
    case 'set':
      return lines.flatMap((l) => {
        if (l.key !== action.key) return [l];
        const next = {
          ...l,
          quantityMilli: action.quantityMilli,
          amountCents: action.amountCents,
          count: action.count,
        };
        return lineQuantity(next) > 0 || (next.amountCents ?? 0) > 0 ? [next] : [];
      });
    case 'remove':
      return lines.filter((l) => l.key !== action.key);
    case 'clear':
      return [];
    case 'sold':
      // What was scanned while the sale was being recorded stays for the next one.
      return lines.flatMap((l) => {
        const sold = action.lines.find((s) => s.key === l.key);
        if (!sold) return [l];
        if (l.amountCents !== undefined) return [];
        const next = l.presentation
          ? { ...l, origin: undefined, count: (l.count ?? 0) - (sold.count ?? 0) }
          : { ...l, origin: undefined, quantityMilli: (l.quantityMilli ?? 0) - (sold.quantityMilli ?? 0) };
        return lineQuantity(next) > 0 ? [next] : [];
      });
    case 'replace':
      return action.lines;
    case 'catalog':
      return freshen(lines, action.catalog).lines;
  }
}

// The lines of the cart that a sale recorded from it (in another tab, or by
// an earlier try) took, as the 'sold' action takes them: packs and
// quantities by product, and a line by money's worth for each recorded line
// of that product worth the same.
export function linesTakenBy(lines: CartLine[], sale: Sale): CartLine[] {
  const taken = new Map<string, CartLine>();
  for (const item of sale.items) {
    if (item.presentationId) {
      const line = lines.find((l) => l.key === `${item.productId}/${item.presentationId}`);
      if (line) {
        const before = taken.get(line.key)?.count ?? 0;
        taken.set(line.key, { ...line, count: before + (item.presentationCount ?? 0) });
      }
      continue;
    }
    const byAmount = lines.find(
      (l) => l.product.id === item.productId && l.amountCents === item.subtotalCents && !taken.has(l.key),
    );
    if (byAmount) {
      taken.set(byAmount.key, byAmount);
      continue;
    }
    const line = lines.find((l) => l.key === item.productId);
    if (line) {
      const before = taken.get(line.key)?.quantityMilli ?? 0;
      taken.set(line.key, { ...line, quantityMilli: before + item.quantityMilli });
    }
  }
  return [...taken.values()];
}

export function checkoutItems(lines: CartLine[]): CheckoutItem[] {
  return lines.map((l) => {
    const origin = l.origin ? { origin: l.origin } : {};
    if (l.presentation) return { id: l.product.id, presentationId: l.presentation.id, count: l.count, ...origin };
    if (l.amountCents !== undefined) return { id: l.product.id, amountCents: l.amountCents, ...origin };
    return { id: l.product.id, quantityMilli: l.quantityMilli, ...origin };
  });
}

// Bulk goods (by weight or volume) ask how much before they join the sale.
export function needsAmount(product: Product, presentation?: Presentation): boolean {
  return !presentation && isBulk(product.unit);
}
