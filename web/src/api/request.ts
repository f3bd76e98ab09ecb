// The one way the page talks to the server's JSON API.

export const tokenKey = 'quorvane.token';

export const networkErrorMessage = 'No se pudo conectar con el servidor.';

export class ApiError extends Error {
  readonly code: string;
  readonly status: number;
  readonly details: Record<string, unknown>;

  constructor(code: string, message: string, status: number, details: Record<string, unknown> = {}) {
    super(message);
    this.name = 'ApiError';
    this.code = code;
    this.status = status;
    this.details = details;
  }
}

// Told when the server turned the stored token away, after it is forgotten.
let onSessionLost: () => void = () => {};

export function setSessionLostHandler(handler: () => void) {
  onSessionLost = handler;
}

export function storedToken(): string | null {
  return localStorage.getItem(tokenKey);
}

export function storeToken(token: string) {
  localStorage.setItem(tokenKey, token);
}

export function forgetToken() {
  localStorage.removeItem(tokenKey);
}

function isJSON(reply: Response): boolean {
  const type = (reply.headers.get('Content-Type') ?? '').toLowerCase();
  return /^application\/([a-z0-9.+-]*\+)?json\b/.test(type.trim());
}

async function send(method: string, path: string, body: unknown, accept: string): Promise<Response> {
  const headers: Record<string, string> = { Accept: accept };
  const token = storedToken();
  if (token) headers.Authorization = `Bearer ${token}`;
  const init: RequestInit = { method, headers };
  if (body instanceof FormData) {
    // A form with files: the browser writes the multipart type and its boundary.
    init.body = body;
  } else if (body instanceof Blob) {
    // Files (pictures) travel as they are, not as JSON.
    headers['Content-Type'] = body.type || 'application/octet-stream';
    init.body = body;
  } else if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }

  let reply: Response;
  try {
    reply = await fetch(path, init);
  } catch {
    throw new ApiError('network-error', networkErrorMessage, 0);
  }
  if (reply.ok) return reply;

  let value: unknown;
  if (isJSON(reply)) {
    try {
      value = JSON.parse(await reply.text());
    } catch {
      value = undefined;
    }
  }
  const { code, message, ...details } = (value ?? {}) as Record<string, unknown>;
  // Only the token this request carried is forgotten, once: the other
  // requests of the same page answer 401 too, and a new sign-in may have
  // stored another token meanwhile.
  if (reply.status === 401 && token && storedToken() === token) {
    forgetToken();
    onSessionLost();
  }
  throw new ApiError(
    typeof code === 'string' ? code : 'http-error',
    typeof message === 'string' ? message : `Error ${reply.status}`,
    reply.status,
    details,
  );
}

// A JSON request. A successful empty reply, or one that is not JSON, is undefined.
export async function request<T>(method: string, path: string, body?: unknown): Promise<T> {
  return (await requestWithHeaders<T>(method, path, body)).value;
}

// The same, with the reply's headers.
export async function requestWithHeaders<T>(
  method: string,
  path: string,
  body?: unknown,
): Promise<{ value: T; headers: Headers }> {
  const reply = await send(method, path, body, 'application/json');
  // Read whole even when it is not JSON: a body left unread is cancelled,
  // and the browser counts the request as failed.
  const text = await reply.text();
  const value = (!isJSON(reply) || text === '' ? undefined : JSON.parse(text)) as T;
  return { value, headers: reply.headers };
}

// A file sent as the raw body (a product's picture), answered with JSON.
export function upload<T>(path: string, file: Blob): Promise<T> {
  return request<T>('POST', path, file);
}

// A file the page shows (a picture), as a blob.
export async function fetchBlob(path: string): Promise<Blob> {
  return (await send('GET', path, undefined, 'application/json')).blob();
}

export interface Download {
  name: string;
  blob: Blob;
}

// A file the server hands over (exports, statements, backups).
export async function download(path: string, fallbackName: string): Promise<Download> {
  const reply = await send('GET', path, undefined, 'application/json');
  const name = fileNameOf(reply.headers.get('Content-Disposition')) ?? fallbackName;
  return { name, blob: await reply.blob() };
}

// The file name of a Content-Disposition header: the extended UTF-8 form
// (filename*) first, else the plain filename.
export function fileNameOf(header: string | null): string | undefined {
  if (!header) return undefined;
  const params = new Map<string, string>();
  const re = /;\s*([^\s=;]+)\s*=\s*("(?:[^"\\]|\\.)*"|[^;]*)/g;
  for (let m = re.exec(header); m; m = re.exec(header)) {
    let value = m[2].trim();
    if (value.startsWith('"')) value = value.slice(1, -1).replace(/\\(.)/g, '$1');
    params.set(m[1].toLowerCase(), value);
  }
  const extended = params.get('filename*');
  if (extended) {
    const m = /^([^']*)'[^']*'(.*)$/.exec(extended);
    if (m && (m[1] === '' || m[1].toLowerCase() === 'utf-8')) {
      try {
        return decodeURIComponent(m[2]);
      } catch {
        // A broken extended value: fall back on the plain one.
      }
    }
  }
  return params.get('filename') || undefined;
}

// Hands a downloaded file to the browser as a save.
export function saveFile({ name, blob }: Download) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
