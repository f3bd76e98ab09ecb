import { describe, expect, it } from 'vitest';
import { pageSearch, type PageQuery } from './products';

const base: PageQuery = {
  query: '',
  order: 'name',
  archived: false,
  noCost: false,
  providerIds: [],
  limit: 50,
  offset: 0,
};

describe('catalogue page query', () => {
  it.each([
    [{}, 'limit=50&offset=0'],
    [{ query: '  café de olla ', offset: 100 }, 'query=caf%C3%A9+de+olla&limit=50&offset=100'],
    // only "1" includes archived products; "true" would not
    [{ archived: true, noCost: true, order: 'newest' as const }, 'order=newest&archived=1&noCost=1&limit=50&offset=0'],
    [{ providerIds: ['p1', 'p,2'] }, 'providerId=p1&providerId=p%2C2&limit=50&offset=0'],
  ])('%o', (change, expected) => {
    expect(pageSearch({ ...base, ...change })).toBe(expected);
  });
});
