// What a framed view may ask of the page, checked before anything is done.
// A view is untrusted code: every field is looked at as the value it is, and
// the limits hold per view whatever the view's own script claims.

export interface Failure {
  ok: false;
  code: string;
  message: string;
  index?: number; // the sale operation that failed
}

export type Result = { ok: true; output: unknown } | Failure;

export const fail = (code: string, message: string): Failure => ({ ok: false, code, message });

export const MiB = 1024 * 1024;
export const limits = {
  subscriptions: 32,
  patchesPerSecond: 10,
  fileCallEveryMs: 1000,
  saveBytes: 25 * MiB,
  copyTextBytes: MiB,
  copyPngBytes: 5 * MiB,
  printRows: 1000,
  printText: 300,
  badge: 8,
};

// "/api/extension-exports/" and the export's 43-character token, nothing else.
export const exportUrl = /^\/api\/extension-exports\/[A-Za-z0-9_-]{43}$/;

export const linkKinds = ['stock-move', 'restock-order'];

// Where the view is shown decides which calls it may make.
export interface Screen {
  kind: 'admin' | 'checkout';
  page: boolean; // an admin view with the page to itself (header calls)
  closable: boolean; // a dialog or the checkout's window (ui.close)
  command: boolean; // a checkout command's view (button calls)
  sale: { read: boolean; modify: boolean };
  events: string[];
  actions: string[]; // ids of the header's actions
}

// What the checks remember of one view between its requests.
export class ViewLimits {
  subscribed = new Set<string>();
  private patches: number[] = [];
  private lastFileCall = -Infinity;
  saving = false;

  takePatch(now: number): boolean {
    this.patches = this.patches.filter((t) => now - t < 1000);
    if (this.patches.length >= limits.patchesPerSecond) return false;
    this.patches.push(now);
    return true;
  }

  takeFileCall(now: number): boolean {
    if (now - this.lastFileCall < limits.fileCallEveryMs) return false;
    this.lastFileCall = now;
    return true;
  }
}

// The state of the page when the message arrived.
export interface Moment {
  now: number;
  activation: boolean; // navigator.userActivation.isActive
  hidden: boolean;
}

export type Message = Record<string, unknown> & { id: number; type: string };

export const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
export const isText = (v: unknown): v is string => typeof v === 'string';
const optional = (v: unknown, test: (v: unknown) => boolean) => v === undefined || test(v);
const isBool = (v: unknown) => typeof v === 'boolean';

const invalid = (message: string) => fail('invalid-message', message);
const notServed = (type: string) => invalid(`«${type}» no está disponible en esta vista.`);

export function byteLength(data: unknown): number {
  if (typeof data === 'string') return new TextEncoder().encode(data).length;
  if (data instanceof ArrayBuffer) return data.byteLength;
  if (ArrayBuffer.isView(data)) return data.byteLength;
  if (data instanceof Blob) return data.size;
  return -1;
}

const isBytes = (v: unknown) => v instanceof ArrayBuffer || ArrayBuffer.isView(v) || v instanceof Blob;

function printRowProblem(row: unknown): string | undefined {
  if (!isObject(row)) return 'Cada renglón debe ser un objeto.';
  if (row.separator === true) return undefined;
  const texts = 'left' in row || 'right' in row ? [row.left, row.right] : [row.text];
  for (const t of texts) {
    if (!isText(t)) return 'Falta el texto de un renglón.';
    if ([...t].length > limits.printText) return `Un renglón pasa de ${limits.printText} caracteres.`;
    if (/[\r\n\u2028\u2029]/.test(t)) return 'Un renglón no admite saltos de línea.';
  }
  if (!optional(row.bold, isBool) || !optional(row.double, isBool)) return 'Un renglón no es válido.';
  if (!optional(row.align, (a) => a === 'left' || a === 'center' || a === 'right')) return 'Un renglón no es válido.';
  return undefined;
}

// The shape of each call's fields; a failure or nothing.
function shapeOf(m: Message, screen: Screen): Failure | undefined {
  switch (m.type) {
    case 'view.ready':
    case 'sale.get':
      return undefined;
    case 'invoke':
      return isText(m.fn) && m.fn !== '' ? undefined : invalid('Falta la función.');
    case 'events.subscribe':
    case 'events.unsubscribe':
      return isText(m.name) && m.name !== '' ? undefined : invalid('Falta el nombre del evento.');
    case 'header.set':
      if (!optional(m.title, (v) => v === null || isText(v))) return invalid('El título no es válido.');
      if (!optional(m.description, (v) => v === null || isText(v))) return invalid('La descripción no es válida.');
      if (
        !optional(
          m.actions,
          (v) => v === null || (Array.isArray(v) && v.every((a) => isObject(a) && isText(a.id) && isText(a.label))),
        )
      )
        return invalid('Las acciones no son válidas.');
      return undefined;
    case 'header.patchAction': {
      const d = m.data;
      if (!isObject(d) || !isText(d.id) || d.id === '') return invalid('Falta la acción.');
      const fine =
        optional(d.label, isText) &&
        optional(d.icon, isText) &&
        optional(d.disabled, isBool) &&
        optional(d.hidden, isBool) &&
        optional(d.loading, isBool) &&
        optional(d.badge, (v) => v === null || isText(v));
      if (!fine) return fail('invalid-action', 'Los cambios de la acción no son válidos.');
      if (!screen.actions.includes(d.id)) return fail('action-not-found', `La vista no tiene la acción «${d.id}».`);
      return undefined;
    }
    case 'ui.toast':
      if (!isText(m.message)) return invalid('Falta el mensaje.');
      return ['info', 'success', 'error'].includes(m.kind as string)
        ? undefined
        : invalid('El tipo de aviso no es válido.');
    case 'ui.confirm':
      return isText(m.title) && isText(m.message) ? undefined : invalid('Faltan el título o el mensaje.');
    case 'ui.close':
      return undefined;
    case 'ui.open':
      if (!isText(m.extension) || !isText(m.view) || m.view === '') return invalid('Faltan la extensión o la vista.');
      return optional(m.params, isObject) ? undefined : invalid('Los parámetros deben ser un objeto.');
    case 'ui.openLink':
      if (!isText(m.kind)) return invalid('Falta el tipo de enlace.');
      return optional(m.params, isObject) ? undefined : invalid('Los parámetros deben ser un objeto.');
    case 'ui.saveFile':
      if (m.url !== undefined) {
        if (!isText(m.url) || !exportUrl.test(m.url)) return invalid('La dirección no es la de un archivo exportado.');
        return optional(m.name, isText) ? undefined : invalid('El nombre no es válido.');
      }
      if (!isText(m.name) || m.name.trim() === '' || !isText(m.mime))
        return invalid('Faltan el nombre o el tipo del archivo.');
      if (!isText(m.data) && !isBytes(m.data)) return invalid('Faltan los datos del archivo.');
      return byteLength(m.data) > limits.saveBytes ? fail('file-too-large', 'El archivo pasa de 25 MiB.') : undefined;
    case 'ui.copy':
      if (m.mime === 'text/plain') {
        if (!isText(m.data)) return invalid('El texto a copiar no es válido.');
        return byteLength(m.data) > limits.copyTextBytes
          ? fail('file-too-large', 'El texto pasa de 1 MiB.')
          : undefined;
      }
      if (m.mime === 'image/png') {
        if (!isBytes(m.data)) return invalid('La imagen a copiar no es válida.');
        return byteLength(m.data) > limits.copyPngBytes
          ? fail('file-too-large', 'La imagen pasa de 5 MiB.')
          : undefined;
      }
      return invalid('Solo se copian textos (text/plain) e imágenes PNG (image/png).');
    case 'ui.print': {
      if (!optional(m.title, isText)) return invalid('El título no es válido.');
      const rows = m.rows;
      if (!Array.isArray(rows) || rows.length < 1 || rows.length > limits.printRows)
        return invalid(`Se imprimen de 1 a ${limits.printRows} renglones.`);
      for (const row of rows) {
        const problem = printRowProblem(row);
        if (problem) return invalid(problem);
      }
      return undefined;
    }
    case 'sale.apply':
      return Array.isArray(m.ops) ? undefined : invalid('Faltan las operaciones.');
    case 'button.setBadge':
      if (m.text === null) return undefined;
      if (!isText(m.text)) return invalid('La marca no es válida.');
      return [...m.text].length > limits.badge
        ? invalid(`La marca admite hasta ${limits.badge} caracteres.`)
        : undefined;
    case 'button.setEnabled':
      return isBool(m.enabled) ? undefined : invalid('Falta si el botón está activo.');
    default:
      return invalid(`«${m.type}» no es una petición conocida.`);
  }
}

const fileCalls = ['ui.saveFile', 'ui.copy', 'ui.print'];

function served(type: string, s: Screen): boolean {
  switch (type) {
    case 'header.set':
    case 'header.patchAction':
      return s.kind === 'admin' && s.page;
    case 'ui.close':
      return s.closable;
    case 'ui.open':
    case 'ui.openLink':
    case 'ui.saveFile':
    case 'ui.copy':
    case 'ui.print':
      return s.kind === 'admin';
    case 'sale.get':
    case 'sale.apply':
      return s.kind === 'checkout';
    case 'button.setBadge':
    case 'button.setEnabled':
      return s.kind === 'checkout' && s.command;
    default:
      return true;
  }
}

// Whether the request may go on. A passing check counts against the view's
// limits, so it is made once per request, when the message arrives.
export function checkRequest(m: Message, screen: Screen, state: ViewLimits, at: Moment): Failure | undefined {
  if (!served(m.type, screen)) return notServed(m.type);
  const shape = shapeOf(m, screen);
  if (shape) return shape;
  switch (m.type) {
    case 'events.subscribe': {
      const name = m.name as string;
      if (!screen.events.includes(name)) return fail('event-not-declared', `La vista no declara el evento «${name}».`);
      if (!state.subscribed.has(name) && state.subscribed.size >= limits.subscriptions)
        return fail('subscription-limit', `Una vista se suscribe a ${limits.subscriptions} eventos como mucho.`);
      return undefined;
    }
    case 'header.patchAction':
      return state.takePatch(at.now) ? undefined : fail('rate-limited', 'Demasiados cambios de acciones por segundo.');
    case 'sale.get':
      return screen.sale.read
        ? undefined
        : fail('permission-denied', 'La extensión no tiene permiso para leer la venta.');
    case 'sale.apply':
      return screen.sale.modify
        ? undefined
        : fail('permission-denied', 'La extensión no tiene permiso para cambiar la venta.');
  }
  if (fileCalls.includes(m.type)) {
    if (at.hidden) return fail('view-hidden', 'La vista no está a la vista.');
    if (!at.activation) return fail('activation-required', 'Hace falta un clic en la vista antes de esto.');
    if (m.type === 'ui.saveFile' && state.saving) return fail('save-in-progress', 'Ya se está guardando un archivo.');
    if (!state.takeFileCall(at.now)) return fail('rate-limited', 'Una de estas acciones por segundo como mucho.');
  }
  return undefined;
}
