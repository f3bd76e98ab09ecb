// Changes a checkout command asks for on the sale being rung up: all of them
// or none, and every line they add or change remembers which command did it.
import type { Presentation, Product } from '../api/catalog';
import type { Customer } from '../api/customers';
import { cartReducer, lineQuantity, lineTotal, needsAmount, type CartLine } from '../screens/counter/cart';

export interface Origin {
  extension: string;
  command: string;
}

export interface Found {
  product: Product;
  presentation?: Presentation;
}

// What the operations name that must be looked up before they
// apply: products by their code and customers by id.
export interface Lookups {
  sku: Map<string, Found | undefined>;
  customer: Map<string, Customer | undefined>;
}

export interface SaleState {
  lines: CartLine[];
  customer: Customer | null;
}

export type Applied = { ok: true; state: SaleState } | { ok: false; code: string; message: string; index: number };

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const positiveInt = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) > 0;

// The codes and customers the operations name, to be fetched beforehand.
export function wanted(ops: unknown[]): { skus: string[]; customers: string[] } {
  const skus = new Set<string>();
  const customers = new Set<string>();
  for (const op of ops) {
    if (!isObject(op)) continue;
    if (op.op === 'addItem' && typeof op.sku === 'string' && op.sku !== '') skus.add(op.sku);
    if (op.op === 'setCustomer' && typeof op.customerId === 'string' && op.customerId !== '')
      customers.add(op.customerId);
  }
  return { skus: [...skus], customers: [...customers] };
}

// Exactly one of the quantity fields, each a positive whole number.
function quantityOf(
  op: Record<string, unknown>,
  required: boolean,
): { quantityMilli?: number; amountCents?: number; count?: number } | string {
  const given = (['quantityMilli', 'amountCents', 'count'] as const).filter((k) => op[k] !== undefined);
  if (given.length > 1) return 'Se indica una sola cantidad por operación.';
  if (given.length === 0) return required ? 'Falta la cantidad.' : {};
  const key = given[0];
  if (!positiveInt(op[key])) return 'La cantidad debe ser un entero mayor que cero.';
  return { [key]: op[key] as number };
}

function withOrigin(lines: CartLine[], key: string, origin: Origin): CartLine[] {
  return lines.map((l) => (l.key === key ? { ...l, origin } : l));
}

export function applyOps(start: SaleState, ops: unknown[], found: Lookups, origin: Origin): Applied {
  let { lines, customer } = start;
  for (let index = 0; index < ops.length; index++) {
    const op = ops[index];
    const refuse = (code: string, message: string): Applied => ({ ok: false, code, message, index });
    if (!isObject(op)) return refuse('invalid-op', 'La operación no es un objeto.');
    switch (op.op) {
      case 'addItem': {
        if (typeof op.sku !== 'string' || op.sku === '') return refuse('invalid-op', 'Falta el código del producto.');
        const hit = found.sku.get(op.sku);
        if (!hit) return refuse('product-not-found', `Ningún producto tiene el código «${op.sku}».`);
        const q = quantityOf(op, false);
        if (typeof q === 'string') return refuse('invalid-op', q);
        const { product, presentation } = hit;
        if (product.archivedAt) return refuse('product-not-found', `«${product.name}» está archivado.`);
        const bulk = needsAmount(product, presentation);
        if (q.count !== undefined && !presentation)
          return refuse('invalid-op', 'Solo los paquetes se cuentan por piezas.');
        if (q.amountCents !== undefined && !bulk)
          return refuse('invalid-op', 'Solo lo que se vende a granel va por importe.');
        if (q.quantityMilli !== undefined && presentation)
          return refuse('invalid-op', 'Un paquete se cuenta con «count».');
        if (bulk && q.quantityMilli === undefined && q.amountCents === undefined)
          return refuse('invalid-op', 'Lo que se vende a granel necesita cantidad o importe.');
        const before = new Set(lines.map((l) => l.key));
        const beforeCount = (key: string) => lines.find((l) => l.key === key)?.count ?? 0;
        let next = cartReducer(lines, {
          type: 'add',
          product,
          presentation,
          quantityMilli: q.quantityMilli,
          amountCents: q.amountCents,
        });
        const key =
          next.find((l) => !before.has(l.key))?.key ??
          next.find(
            (l) =>
              l.product.id === product.id && l.presentation?.id === presentation?.id && l.amountCents === undefined,
          )!.key;
        if (presentation && q.count !== undefined) {
          next = cartReducer(next, { type: 'set', key, count: beforeCount(key) + q.count });
        }
        lines = withOrigin(next, key, origin);
        break;
      }
      case 'setQty': {
        const line = lines.find((l) => l.key === op.lineId);
        if (!line) return refuse('line-not-found', 'El renglón no existe.');
        const q = quantityOf(op, true);
        if (typeof q === 'string') return refuse('invalid-op', q);
        if (line.presentation ? q.count === undefined : q.count !== undefined)
          return refuse(
            'invalid-op',
            line.presentation ? 'Un paquete se cuenta con «count».' : 'Solo los paquetes se cuentan por piezas.',
          );
        if (q.amountCents !== undefined && !needsAmount(line.product))
          return refuse('invalid-op', 'Solo lo que se vende a granel va por importe.');
        lines = withOrigin(cartReducer(lines, { type: 'set', key: line.key, ...q }), line.key, origin);
        break;
      }
      case 'removeItem':
        if (!lines.some((l) => l.key === op.lineId)) return refuse('line-not-found', 'El renglón no existe.');
        lines = lines.filter((l) => l.key !== op.lineId);
        break;
      case 'setCustomer':
        if (op.customerId === null) customer = null;
        else if (typeof op.customerId === 'string' && found.customer.get(op.customerId))
          customer = found.customer.get(op.customerId)!;
        else return refuse('customer-not-found', 'El cliente no existe.');
        break;
      case 'clear':
        lines = [];
        break;
      default:
        return refuse('invalid-op', `La operación «${String(op.op)}» no existe.`);
    }
  }
  return { ok: true, state: { lines, customer } };
}

// The sale as a view reads it.
export function saleOf({ lines, customer }: SaleState) {
  const items = lines.map((l) => ({
    lineId: l.key,
    productId: l.product.id,
    name: l.product.name,
    sku: l.product.sku,
    unit: l.product.unit,
    quantityMilli: lineQuantity(l),
    priceCents: l.presentation ? l.presentation.priceCents : l.product.priceCents,
    subtotalCents: lineTotal(l),
    ...(l.amountCents !== undefined ? { amountCents: l.amountCents } : {}),
    ...(l.presentation
      ? { presentation: { id: l.presentation.id, name: l.presentation.name, count: l.count ?? 0 } }
      : {}),
    ...(l.origin ? { origin: l.origin } : {}),
  }));
  return {
    items,
    customer: customer ? { id: customer.id, name: customer.name } : null,
    method: 'cash',
    totalCents: items.reduce((sum, i) => sum + i.subtotalCents, 0),
    paidCents: 0,
  };
}
