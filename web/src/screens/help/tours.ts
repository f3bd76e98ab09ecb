// The guided tours: a few steps that introduce the page, each remembered per
// user once finished or skipped. A new version of a tour shows again.
import type { Profile, UserTour } from '../../api/session';
import { holds, usesPanel } from '../../app/screens';

export interface TourDef {
  id: string; // known to the server
  version: number;
  title: string;
  steps: { title: string; body: string }[];
  for: (profile: Profile) => boolean;
}

export const tours: TourDef[] = [
  {
    id: 'welcome',
    version: 1,
    title: 'Bienvenida',
    for: () => true,
    steps: [
      {
        title: 'Bienvenido a Quorvane',
        body: 'Aquí llevas las ventas, la caja y el inventario de la tienda desde cualquier equipo de la red.',
      },
      {
        title: 'Tu cuenta',
        body: 'Arriba a la derecha está tu nombre: ahí eliges el tema claro u oscuro y cierras tu sesión.',
      },
      {
        title: 'Ayuda',
        body: 'En Ayuda encuentras videos y respuestas de cada sección, y puedes repetir estos recorridos.',
      },
    ],
  },
  {
    id: 'getting-started',
    version: 1,
    title: 'Primeros pasos',
    for: usesPanel,
    steps: [
      {
        title: 'Tu tienda',
        body: 'En Configuración pon el nombre, el RFC, el logo y la zona horaria de la tienda; salen en los tickets.',
      },
      {
        title: 'Tus productos',
        body: 'En Almacén da de alta los productos con su código de barras, precio y existencia.',
      },
      { title: 'Tus impresoras', body: 'En Impresoras agrega la impresora de tickets y haz una prueba.' },
    ],
  },
  {
    id: 'admin-intro',
    version: 1,
    title: 'Administración',
    for: (p) => p.role?.superAdmin === true,
    steps: [
      { title: 'Usuarios y roles', body: 'Cada persona entra con su usuario; su rol decide qué secciones ve.' },
      { title: 'Módulos', body: 'En Configuración, Módulos enciende kits, lotes y roles cuando los necesites.' },
      {
        title: 'Respaldos',
        body: 'Quorvane respalda a diario; en Respaldos puedes descargar una copia o restaurarla.',
      },
    ],
  },
  {
    id: 'cashier-intro',
    version: 1,
    title: 'La caja',
    for: (p) => holds(p, 'checkout'),
    steps: [
      { title: 'Escanea', body: 'Con la caja abierta, el escáner agrega productos sin tocar ningún campo.' },
      { title: 'Cobra', body: 'Cada acción de la caja tiene su tecla; la lista de teclas está en la misma caja.' },
      { title: 'El turno', body: 'Abre un turno con el efectivo inicial y ciérralo con el corte al terminar.' },
    ],
  },
];

// Whether the user still has a tour ahead: never seen, or seen in an older version.
export function pending(tour: TourDef, seen: UserTour[] | undefined): boolean {
  const state = seen?.find((t) => t.tourId === tour.id);
  return !state || state.version < tour.version;
}

export function toursFor(profile: Profile): TourDef[] {
  return tours.filter((t) => t.for(profile));
}
