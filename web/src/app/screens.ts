// The screens of the page, one entry per section. A screen shows in the
// navigation when the user holds its section and its feature flag is on; its
// module loads the first time it is opened.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import type { Flags, Profile } from '../api/session';

export interface ScreenDef {
  section: string; // the section key the user must hold; '' for every user of the panel
  path: string; // hash path; the screen owns every path below it
  title: string; // navigation label and document title
  flag?: string; // feature flag the screen needs
  counter?: boolean; // the counter's face of the page rather than the panel
  hidden?: boolean; // reached by links, not listed in the navigation
  everyone?: boolean; // for every signed-in user, the counter's cashiers too
  Component: LazyExoticComponent<ComponentType>;
}

// In the order of the navigation.
// The counter's code, also fetched early when the page opens on it.
export const loadCounter = () => import('../screens/counter/Counter');

export const screens: ScreenDef[] = [
  {
    section: 'checkout',
    path: '/caja',
    title: 'Caja',
    counter: true,
    Component: lazy(loadCounter),
  },
  {
    section: 'dashboard',
    path: '/inicio',
    title: 'Inicio',
    Component: lazy(() => import('../screens/dashboard/Dashboard')),
  },
  {
    section: 'history',
    path: '/historial',
    title: 'Historial',
    Component: lazy(() => import('../screens/history/History')),
  },
  {
    section: 'cash-sessions',
    path: '/cortes',
    title: 'Cortes',
    Component: lazy(() => import('../screens/cash/CashSessions')),
  },
  {
    section: 'customers',
    path: '/clientes',
    title: 'Clientes',
    Component: lazy(() => import('../screens/customers/Customers')),
  },
  {
    section: 'products',
    path: '/almacen',
    title: 'Almacén',
    Component: lazy(() => import('../screens/products/Products')),
  },
  {
    section: 'kits',
    path: '/kits',
    title: 'Kits',
    flag: 'kits',
    Component: lazy(() => import('../screens/kits/Kits')),
  },
  {
    section: 'lots',
    path: '/lotes',
    title: 'Lotes',
    flag: 'lots',
    Component: lazy(() => import('../screens/lots/Lots')),
  },
  {
    section: 'providers',
    path: '/proveedores',
    title: 'Proveedores',
    Component: lazy(() => import('../screens/providers/Providers')),
  },
  {
    section: 'printers',
    path: '/impresoras',
    title: 'Impresoras',
    Component: lazy(() => import('../screens/printers/Printers')),
  },
  {
    section: 'backups',
    path: '/respaldos',
    title: 'Respaldos',
    Component: lazy(() => import('../screens/backups/Backups')),
  },
  {
    section: 'extensions',
    path: '/extensiones',
    title: 'Extensiones',
    Component: lazy(() => import('../screens/extensions/Extensions')),
  },
  {
    section: 'users',
    path: '/usuarios',
    title: 'Usuarios',
    Component: lazy(() => import('../screens/users/Users')),
  },
  {
    section: 'settings',
    path: '/configuracion',
    title: 'Configuración',
    Component: lazy(() => import('../screens/settings/Settings')),
  },
  { section: '', path: '/perfil', title: 'Perfil', Component: lazy(() => import('../screens/profile/Profile')) },
  {
    section: '',
    path: '/ayuda',
    title: 'Ayuda',
    everyone: true,
    Component: lazy(() => import('../screens/help/Help')),
  },
  // An extension's admin view, opened from the extensions' menu.
  {
    section: '',
    path: '/vista',
    title: 'Extensión',
    hidden: true,
    Component: lazy(() => import('../extviews/ExtensionScreen')),
  },
];

export function holds(profile: Profile, section: string): boolean {
  return profile.role?.superAdmin === true || profile.sections.includes(section);
}

// Whether the user works in the panel: anything beyond the counter.
export function usesPanel(profile: Profile): boolean {
  return profile.role?.superAdmin === true || profile.sections.some((s) => s !== 'checkout');
}

export function visibleScreens(profile: Profile, flags: Flags, all: ScreenDef[] = screens): ScreenDef[] {
  return all.filter(
    (s) =>
      (s.everyone || (s.section === '' ? usesPanel(profile) : holds(profile, s.section))) &&
      (!s.flag || flags[s.flag] === true),
  );
}
