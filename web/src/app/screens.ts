// The screens of the page, one entry per section. A screen shows in the
// navigation when the user holds its section and its feature flag is on; its
// module loads the first time it is opened.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import type { Flags, Profile } from '../api/session';

export interface ScreenDef {
  section: string; // the section key the user must hold
  path: string; // hash path; the screen owns every path below it
  title: string; // navigation label and document title
  flag?: string; // feature flag the screen needs
  counter?: boolean; // the counter's face of the page rather than the panel
  Component: LazyExoticComponent<ComponentType>;
}

// In the order of the navigation.
export const screens: ScreenDef[] = [
  {
    section: 'checkout',
    path: '/caja',
    title: 'Caja',
    counter: true,
    Component: lazy(() => import('../screens/counter/Counter')),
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
];

export function holds(profile: Profile, section: string): boolean {
  return profile.role?.superAdmin === true || profile.sections.includes(section);
}

export function visibleScreens(profile: Profile, flags: Flags, all: ScreenDef[] = screens): ScreenDef[] {
  return all.filter((s) => holds(profile, s.section) && (!s.flag || flags[s.flag] === true));
}
