// The view calls that reach the browser itself: files, the clipboard, printing.
// Their fields were checked when the message arrived.
import { notifications } from '@mantine/notifications';
import { ApiError, download, saveFile } from '../api/request';
import { printHtml, ticketHtml, type Row } from '../components/printing';
import { fail, type Message, type Result } from './checks';

const ok = (output: unknown): Result => ({ ok: true, output });

export function toast(message: string, kind: string) {
  const color = kind === 'error' ? 'red' : kind === 'success' ? 'green' : 'blue';
  notifications.show({ color, message });
}

function blobOf(data: unknown, mime: string): Blob {
  if (typeof data === 'string') return new Blob([data], { type: mime });
  if (data instanceof Blob) return data;
  return new Blob([data as ArrayBuffer], { type: mime });
}

export async function saveFileCall(m: Message): Promise<Result> {
  if (typeof m.url === 'string') {
    try {
      // The export is fetched with this session's header; the frame never holds it.
      const file = await download(m.url, typeof m.name === 'string' && m.name ? m.name : 'exportacion');
      saveFile(file);
      return ok({ result: 'downloaded' });
    } catch (err) {
      if (err instanceof ApiError && err.code === 'network-error') return fail('network-error', err.message);
      if (err instanceof ApiError && (err.status === 404 || err.status === 410))
        return fail('export-not-found', 'El archivo ya no está disponible; vuelve a exportarlo.');
      return fail('download-failed', err instanceof ApiError ? err.message : 'No se pudo descargar el archivo.');
    }
  }
  try {
    saveFile({ name: m.name as string, blob: blobOf(m.data, m.mime as string) });
    return ok({ result: 'downloaded' });
  } catch {
    return fail('save-failed', 'No se pudo guardar el archivo.');
  }
}

export async function copyCall(m: Message): Promise<Result> {
  const clipboard = navigator.clipboard;
  if (!clipboard) return fail('clipboard-unavailable', 'El portapapeles no está disponible en este navegador.');
  try {
    if (m.mime === 'text/plain') await clipboard.writeText(m.data as string);
    else {
      if (typeof ClipboardItem === 'undefined')
        return fail('clipboard-unavailable', 'Este navegador no copia imágenes.');
      await clipboard.write([new ClipboardItem({ 'image/png': blobOf(m.data, 'image/png') })]);
    }
    return ok(null);
  } catch {
    return fail('clipboard-denied', 'El navegador no dejó copiar.');
  }
}

export function printRows(rows: Record<string, unknown>[]): Row[] {
  return rows.map((r): Row => {
    if (r.separator === true) return 'rule';
    const bold = r.bold === true || r.double === true;
    if ('left' in r || 'right' in r) return { left: r.left as string, right: r.right as string, bold };
    return { text: r.text as string, bold, center: r.align === 'center' };
  });
}

export async function printCall(m: Message): Promise<Result> {
  try {
    printHtml(ticketHtml(typeof m.title === 'string' ? m.title : '', printRows(m.rows as Record<string, unknown>[])));
    return ok(null);
  } catch {
    return fail('print-failed', 'No se pudo imprimir.');
  }
}
