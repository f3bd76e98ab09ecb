import { describe, expect, it } from 'vitest';
import type { Profile } from '../../api/session';
import { visibleCategories } from './categories';

function user(sections: string[], superAdmin = false): Profile {
  return {
    id: 'u',
    userName: 'u',
    fullName: 'U',
    isAdmin: superAdmin,
    kind: superAdmin ? 'admin' : 'cashier',
    roleId: 'r',
    roleName: 'R',
    role: { id: 'r', name: 'R', superAdmin },
    sections,
  };
}

const keys = (profile: Profile, flags: Record<string, boolean> = {}) =>
  visibleCategories(profile, flags).map((c) => c.key);

describe('help categories', () => {
  it.each([
    [
      'a counter-only cashier sees the welcome and the counter, not the profile',
      user(['checkout']),
      {},
      ['welcome', 'checkout'],
    ],
    ['a user without a role sees only the welcome', { ...user([]), role: null }, {}, ['welcome']],
    [
      'the dashboard and cash sections stand behind home and cash',
      user(['dashboard', 'cash-sessions']),
      {},
      ['welcome', 'home', 'cash', 'profile'],
    ],
    [
      'kits and lots need their switch besides their section',
      user(['kits', 'lots']),
      { kits: true, lots: false },
      ['welcome', 'kits', 'profile'],
    ],
  ])('%s', (_, profile, flags, expected) => {
    expect(keys(profile, flags)).toEqual(expected);
  });

  it('a super-administrator sees every category in order, kits and lots only when switched on', () => {
    const all = keys(user([], true), { kits: true, lots: true });
    expect(all).toEqual([
      'welcome',
      'home',
      'history',
      'cash',
      'customers',
      'products',
      'kits',
      'lots',
      'providers',
      'printers',
      'backups',
      'extensions',
      'users',
      'profile',
      'checkout',
    ]);
    expect(keys(user([], true))).not.toContain('kits');
  });
});
