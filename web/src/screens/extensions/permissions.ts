// How the screen names what an extension asks for, and what an approval
// starts with.
import type { PermissionRef, PreviewPermission } from '../../api/extensions';

const actions: Record<string, string> = {
  'providers.list': 'Consultar los proveedores',
  'products.list': 'Consultar los productos',
  'products.upsert': 'Crear y modificar productos',
  'products.archive': 'Archivar productos',
  'products.costs.list': 'Consultar los costos de los productos',
  'prices.update': 'Cambiar precios',
  'stock.adjust': 'Ajustar existencias',
  'stock.receive': 'Registrar entradas de mercancía',
  'stock.moves.list': 'Consultar los movimientos de existencias',
  'stock.moves.costs.list': 'Consultar los movimientos de existencias con sus costos',
  'stock.layers.list': 'Consultar las capas de costo del inventario',
  'sales.list': 'Consultar las ventas',
  'sales.get': 'Consultar una venta',
  'sales.returns.list': 'Consultar las devoluciones',
  'sales.costs.list': 'Consultar las ventas con sus costos',
  'cash.sessions.list': 'Consultar los cortes de caja',
  'cash.movements.list': 'Consultar los movimientos de caja',
  'cash.movements.create': 'Registrar movimientos de caja',
  'cash.movements.delete': 'Borrar movimientos de caja',
  'customers.list': 'Consultar los clientes',
  'customers.get': 'Consultar un cliente',
  'customers.ledger.list': 'Consultar el estado de cuenta de los clientes',
  'exports.export': 'Exportar reportes',
  'exports.table': 'Exportar tablas de datos',
  'fields.list': 'Consultar los campos personalizados',
  'fields.get': 'Consultar valores de campos personalizados',
  'fields.query': 'Buscar por campos personalizados',
  'fields.set': 'Escribir valores de campos personalizados',
  'settings.get': 'Consultar el nombre y la zona horaria de la tienda',
};

const events: Record<string, string> = {
  'core.sale.completed': 'Enterarse de cada venta',
  'core.sale.voided': 'Enterarse de las ventas anuladas',
  'core.sale.returned': 'Enterarse de las devoluciones',
  'core.cash.opened': 'Enterarse de la apertura de caja',
  'core.cash.closed': 'Enterarse del cierre de caja',
  'core.stock.moved': 'Enterarse de los movimientos de existencias',
  'core.stock.low': 'Enterarse de productos con pocas existencias',
  'core.stock.out': 'Enterarse de productos agotados',
  'core.product.created': 'Enterarse de los productos nuevos',
  'core.product.updated': 'Enterarse de los cambios de productos',
  'core.product.deleted': 'Enterarse de los productos borrados',
  'core.provider.created': 'Enterarse de los proveedores nuevos',
  'core.provider.updated': 'Enterarse de los cambios de proveedores',
  'core.provider.deleted': 'Enterarse de los proveedores borrados',
  'core.customer.payment': 'Enterarse de los abonos de clientes',
};

// Extension ids hold no dot: what comes before the first one names the extension.
function splitOwner(name: string): [string, string] {
  const dot = name.indexOf('.');
  return dot < 0 ? ['', name] : [name.slice(0, dot), name.slice(dot + 1)];
}

function actionText(name: string): string {
  return actions[name] ?? `Usar la acción «${name}»`;
}

// A permission as the administrator reads it.
export function permissionLabel({ kind, name }: PermissionRef): string {
  switch (kind) {
    case 'action': {
      if (actions[name]) return actions[name];
      const [owner, fn] = splitOwner(name);
      return owner ? `Función «${fn}» de la extensión «${owner}»` : actionText(name);
    }
    case 'event': {
      if (events[name]) return events[name];
      const [owner, event] = splitOwner(name);
      return owner && owner !== 'core'
        ? `Recibir el evento «${event}» de la extensión «${owner}»`
        : `Recibir el evento «${name}»`;
    }
    case 'host':
      return `Conectarse a ${name}`;
    case 'source':
      return `Mantener una conexión de eventos «${name}»`;
    case 'storage':
      return 'Guardar datos propios en el software';
    case 'checkout':
      if (name === 'sale.read') return 'Leer la venta en curso';
      if (name === 'sale.modify') return 'Modificar la venta en curso';
      return `Caja: ${name}`;
    case 'background':
      return `Leer en segundo plano: ${actionText(name)}`;
    default:
      return name ? `${kind}: ${name}` : kind;
  }
}

// Why a sensitive permission starts unticked, in one line.
export function sensitiveReason({ kind }: PermissionRef): string {
  switch (kind) {
    case 'source':
      return 'Mantiene abierta una conexión con un servidor de fuera de la tienda.';
    case 'background':
      return 'Lee datos delicados del negocio sin que una persona lo pida.';
    case 'host':
      return 'Envía datos a un servidor de fuera de la tienda.';
    default:
      return 'Llega a datos delicados del negocio o fuera de la tienda.';
  }
}

// Whether a permission starts ticked in the approval: a kept one as it
// stands, a new one unless it is sensitive.
export function startsTicked(p: PreviewPermission): boolean {
  return p.status === 'kept' ? p.granted : !p.sensitive;
}

export function permissionKey({ kind, name }: PermissionRef): string {
  return `${kind}\u0000${name}`;
}

// The permissions an install grants: only those shown and ticked.
export function grantedOf(shown: PreviewPermission[], ticked: ReadonlySet<string>): PermissionRef[] {
  return shown.filter((p) => ticked.has(permissionKey(p))).map(({ kind, name }) => ({ kind, name }));
}

const changes: Record<string, string> = {
  create: 'Se crea',
  unchanged: 'Sin cambios',
  link: 'Se enlaza con el campo existente',
  update: 'Se actualiza',
  convert: 'Se convierte',
  archive: 'Se archiva el campo anterior y se crea otro',
};

export function fieldChangeLabel(change: string): string {
  return changes[change] ?? change;
}

const types: Record<string, string> = {
  text: 'texto',
  number: 'número',
  integer: 'entero',
  boolean: 'sí/no',
  date: 'fecha',
  datetime: 'fecha y hora',
  two_options: 'dos opciones',
  list: 'lista',
};

export function fieldTypeLabel(type: string, multiple = false): string {
  const t = types[type] ?? type;
  return multiple ? `${t} (varios)` : t;
}

const logWhat: Record<string, string> = {
  installed: 'Instalada',
  updated: 'Actualizada',
  'update-failed': 'Actualización fallida',
  uninstalled: 'Desinstalada',
  enabled: 'Activada',
  disabled: 'Desactivada',
  'permission-granted': 'Permiso concedido',
  'permission-revoked': 'Permiso revocado',
  'events-skipped': 'Eventos saltados',
  'delivery-resumed': 'Entrega reanudada',
  'fields-reconciled': 'Campos conciliados',
  'fields-deleted': 'Campos borrados',
  'fields-kept': 'Campos conservados',
  'storage-purged': 'Datos borrados',
  'storage-restored': 'Datos restaurados',
  restored: 'Restaurada',
  upgraded: 'Restaurada a una versión más nueva',
  downgraded: 'Restaurada a una versión anterior',
  replaced: 'Restaurada la misma versión',
  'on-update-failed': 'Falló al actualizarse',
  'on-uninstall-failed': 'Falló al desinstalarse',
  'update-reverted': 'Actualización revertida',
  'event-failed': 'Un evento no se atendió',
  'delivery-suspended': 'Entrega de eventos suspendida',
  'events-lost': 'Eventos perdidos',
  'function-failed': 'Una función falló',
  'sale.item-added': 'Venta cambiada por un comando',
};

// What a log entry records, in Spanish when the screen knows it.
export function logWhatLabel(what: string): string {
  return logWhat[what] ?? what;
}

const entities: Record<string, string> = { product: 'Productos', customer: 'Clientes', provider: 'Proveedores' };

export function entityLabel(entity: string): string {
  return entities[entity] ?? entity;
}
