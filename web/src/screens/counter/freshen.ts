// A sale kept from before (a reload, another screen, a tab left open) holds
// the products as they were when scanned. Before it is charged they are read
// again, so the cashier sees the prices and names the server will charge,
// and products that went away leave the sale with a word why.
import { catalogApi, type Product } from '../../api/catalog';
import { formatMoney, formatQty, unitLabel } from '../../format/units';
import { lineQuantity, type CartLine } from './cart';

// Each product as the server has it now; null when it is no longer sold.
export type Catalog = Record<string, Product | null>;

// Reads the products of the lines through the counter's search, by code and
// then by name (an archived or deleted product is found by neither).
export async function readCatalog(lines: CartLine[]): Promise<Catalog> {
  const products = [...new Map(lines.map((l) => [l.product.id, l.product])).values()];
  const found = await Promise.all(
    products.map(async (p) => {
      for (const text of [p.sku, p.name]) {
        if (text.trim() === '') continue;
        const hit = (await catalogApi.search(text.trim())).find((f) => f.id === p.id && !f.archivedAt);
        if (hit) return [p.id, hit] as const;
      }
      return [p.id, null] as const;
    }),
  );
  return Object.fromEntries(found);
}

// The lines with their products as read, and what changed, in the
// cashier's words. Lines of products not read are left as they are.
export function freshen(lines: CartLine[], catalog: Catalog): { lines: CartLine[]; notes: string[] } {
  const notes: string[] = [];
  const said = new Set<string>();
  const note = (text: string) => {
    if (!said.has(text)) notes.push(text);
    said.add(text);
  };
  const fresh = lines.flatMap((line): CartLine[] => {
    const now = catalog[line.product.id];
    if (now === undefined) return [line];
    const was = line.product;
    const pack = line.presentation;
    const packNow = pack && now?.presentations?.find((p) => p.id === pack.id);
    if (!now || (pack && !packNow)) {
      note(`${was.name}${pack ? ` · ${pack.name}` : ''} ya no está a la venta: se quitó de la venta.`);
      return [];
    }
    if (now.name !== was.name) note(`${was.name} ahora se llama ${now.name}.`);
    const [before, after] = pack && packNow ? [pack.priceCents, packNow.priceCents] : [was.priceCents, now.priceCents];
    if (before !== after) {
      note(
        `${now.name}${packNow ? ` · ${packNow.name}` : ''} cambió de ${formatMoney(before)} a ${formatMoney(after)}`,
      );
    }
    const updated = { ...line, product: now, presentation: packNow || undefined };
    // The same figure in another unit is another quantity: "1 pz" would be charged as a kilo.
    if (now.unit !== was.unit) {
      const before = formatQty(lineQuantity(line), was.unit);
      const after = formatQty(lineQuantity(updated), now.unit);
      note(
        `${now.name} ahora se vende por ${unitLabel(now.unit)}, antes por ${unitLabel(was.unit)}: ${before} pasa a ${after}.`,
      );
    }
    return [updated];
  });
  return { lines: fresh, notes };
}
