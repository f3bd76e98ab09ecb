import { describe, expect, it } from 'vitest';
import type { Profile } from '../api/session';
import { visibleScreens } from './screens';

function user(sections: string[], superAdmin = false): Profile {
  const role = { id: 'r', name: 'R', superAdmin };
  return {
    id: 'u',
    userName: 'u',
    fullName: 'U',
    isAdmin: superAdmin,
    kind: '',
    roleId: 'r',
    roleName: 'R',
    role,
    sections,
  };
}

const paths = (profile: Profile) => visibleScreens(profile, {}).map((s) => s.path);

describe('screens a user may open', () => {
  it.each([
    ['a counter-only cashier has the counter and the help', user(['checkout']), ['/caja', '/ayuda']],
    ['no role, only the help', { ...user([]), role: null }, ['/ayuda']],
    [
      "one panel section brings the profile, the help and the extensions' views",
      user(['printers']),
      ['/impresoras', '/perfil', '/ayuda', '/vista'],
    ],
  ])('%s', (_, profile, expected) => {
    expect(paths(profile)).toEqual(expected);
  });

  it('a super-administrator opens every screen whose switch is on', () => {
    const all = paths(user([], true));
    expect(all).toEqual(
      expect.arrayContaining(['/caja', '/usuarios', '/respaldos', '/configuracion', '/perfil', '/ayuda']),
    );
  });
});
