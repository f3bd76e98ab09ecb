// Products the counter's tests ring up.
import type { Presentation, Product } from '../api/catalog';

export const soap: Product = {
  id: 'p1',
  kind: 'simple',
  name: 'Jabón',
  sku: '7501',
  priceCents: 1850,
  unit: 'piece',
  stockMilli: 9000,
};

export const ham: Product = {
  id: 'p2',
  kind: 'simple',
  name: 'Jamón',
  sku: 'J1',
  priceCents: 18999,
  unit: 'kg',
  stockMilli: 5000,
};

export const rice: Product = {
  id: 'p3',
  kind: 'simple',
  name: 'Arroz',
  sku: '7503',
  priceCents: 3200,
  unit: 'piece',
  stockMilli: 9000,
};

// Twelve soaps.
export const box: Presentation = {
  id: 'pr1',
  productId: 'p1',
  name: 'Caja x12',
  factorMilli: 12000,
  priceCents: 20000,
  barcode: '175001',
  forPurchase: false,
};
