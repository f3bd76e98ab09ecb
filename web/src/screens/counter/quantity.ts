// What the quantity window reads from its one field: a number of packs, a
// money's worth of a bulk product, or a quantity in the product's unit.
import type { Presentation, Product } from '../../api/catalog';
import { isBulk, readAmount, readQty } from '../../format/units';

export interface QuantityValue {
  quantityMilli?: number;
  amountCents?: number;
  count?: number;
}

export function readQuantity(
  product: Product,
  pack: Presentation | undefined,
  mode: 'quantity' | 'amount',
  text: string,
): { value?: QuantityValue; error?: string } {
  if (text.trim() === '') return {};
  if (pack) {
    const n = /^\s*\d+\s*$/.test(text) ? Number(text) : NaN;
    return Number.isSafeInteger(n) && n > 0
      ? { value: { count: n } }
      : { error: 'Escribe un número entero de empaques.' };
  }
  if (mode === 'amount') {
    const { cents, error } = readAmount(text);
    if (cents === undefined) return { error };
    return cents > 0 ? { value: { amountCents: cents } } : { error: 'Escribe un importe mayor que cero.' };
  }
  const read = readQty(text);
  if (read.error) return { error: read.error };
  if (read.milli === undefined || read.milli <= 0) return { error: 'Escribe una cantidad mayor que cero.' };
  if (!isBulk(product.unit) && read.milli % 1000 !== 0) {
    return { error: 'Este producto se vende por pieza: solo cantidades enteras.' };
  }
  return { value: { quantityMilli: read.milli } };
}
