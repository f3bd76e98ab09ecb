import { describe, expect, it } from 'vitest';
import { backupKeys } from './backups';
import { cashKeys } from './cash';
import { customerKeys } from './customers';
import { extensionKeys } from './extensionViews';
import { lotKeys, kitKeys } from './inventory';
import { printerKeys } from './printers';
import { productKeys } from './products';
import { providerKeys } from './providers';
import { saleKeys } from './sales';

// Invalidating a family's `all` key must reach every key the family's readers use.
const families: [string, readonly unknown[], Record<string, unknown>][] = [
  ['products', productKeys.all, productKeys],
  ['cash', cashKeys.all, cashKeys],
  ['customers', customerKeys.all, customerKeys],
  ['extensions', extensionKeys.all, extensionKeys],
  ['providers', providerKeys.all, providerKeys],
  ['printers', printerKeys.all, printerKeys],
  ['sales', saleKeys.all, saleKeys],
  ['backups', backupKeys.all, backupKeys],
  ['lots', lotKeys.all, lotKeys],
  ['kits', kitKeys.all, kitKeys],
];

function keysOf(factory: Record<string, unknown>): readonly unknown[][] {
  return Object.values(factory).map((k) =>
    typeof k === 'function' ? (k as (...a: unknown[]) => unknown[])('x', 'y', 'z') : (k as unknown[]),
  );
}

describe('query keys', () => {
  it.each(families)('every %s key starts with the family key', (_, all, factory) => {
    for (const key of keysOf(factory)) expect(key.slice(0, all.length)).toEqual([...all]);
  });

  it('a list invalidation reaches every filtered list but not the details', () => {
    const startsWith = (key: readonly unknown[], prefix: readonly unknown[]) =>
      prefix.every((part, i) => key[i] === part);
    expect(startsWith(customerKeys.list('ana', false), customerKeys.lists)).toBe(true);
    expect(startsWith(customerKeys.detail('c1'), customerKeys.lists)).toBe(false);
    expect(startsWith(cashKeys.list('a', 'b', 'open'), cashKeys.lists)).toBe(true);
    expect(startsWith(cashKeys.day('2026-01-02'), cashKeys.days)).toBe(true);
    expect(startsWith(cashKeys.report('d1'), cashKeys.days)).toBe(false);
  });
});
