import { expect, it } from 'vitest';
import { decodeParams, viewHash } from './address';

it('carries a view’s parameters through the address unchanged', () => {
  const params = { refId: 'a/b?c=d&e=%20', nota: 'año «ñ»', n: 3, ok: true };
  const hash = viewHash('acme', 2, params);
  const [, , id, index, tail] = hash.split('/');
  expect([id, index]).toEqual(['acme', '2']);
  expect(tail).toMatch(/^[A-Za-z0-9_-]+$/);
  expect(decodeParams(tail)).toEqual(params);
  expect(viewHash('acme', 0)).toBe('#/vista/acme/0');
  expect(decodeParams('no es json')).toBeUndefined();
});
