// The help's categories, in the order shown, and who sees each.
import type { Flags, Profile } from '../../api/session';
import { holds, usesPanel } from '../../app/screens';

export interface Category {
  key: string;
  title: string;
}

export const categories: Category[] = [
  { key: 'welcome', title: 'Bienvenida' },
  { key: 'home', title: 'Inicio' },
  { key: 'history', title: 'Historial' },
  { key: 'cash', title: 'Cortes' },
  { key: 'customers', title: 'Clientes' },
  { key: 'products', title: 'Almacén' },
  { key: 'kits', title: 'Kits' },
  { key: 'lots', title: 'Lotes' },
  { key: 'providers', title: 'Proveedores' },
  { key: 'printers', title: 'Impresoras' },
  { key: 'backups', title: 'Respaldos' },
  { key: 'extensions', title: 'Extensiones' },
  { key: 'users', title: 'Usuarios' },
  { key: 'profile', title: 'Perfil' },
  { key: 'checkout', title: 'Caja' },
];

// Categories named after something other than their section.
const sectionOf: Record<string, string> = { home: 'dashboard', cash: 'cash-sessions' };
const flagOf: Record<string, string> = { kits: 'kits', lots: 'lots' };

export function seesCategory(key: string, profile: Profile, flags: Flags): boolean {
  if (key === 'welcome') return true;
  if (key === 'profile') return usesPanel(profile);
  if (!holds(profile, sectionOf[key] ?? key)) return false;
  const flag = flagOf[key];
  return !flag || flags[flag] === true;
}

export function visibleCategories(profile: Profile, flags: Flags): Category[] {
  return categories.filter((c) => seesCategory(c.key, profile, flags));
}
