// The one way the page talks to the server's JSON API.

export const tokenKey = 'quorvane.token';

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

export async function request<T>(method: string, path: string, body?: unknown): Promise<T | undefined> {
  const headers: Record<string, string> = { Accept: 'application/json' };
  const token = localStorage.getItem(tokenKey);
  if (token) headers.Authorization = `Bearer ${token}`;
  const init: RequestInit = { method, headers };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }

  let reply: Response;
  try {
    reply = await fetch(path, init);
  } catch {
    throw new ApiError('network-error', 'No se pudo conectar con el servidor.', 0);
  }

  const isJSON = (reply.headers.get('Content-Type') ?? '').includes('application/json');
  const text = await reply.text();
  const value: unknown = isJSON && text !== '' ? JSON.parse(text) : undefined;
  if (reply.ok) return value as T | undefined;

  const { code, message, ...details } = (value ?? {}) as Record<string, unknown>;
  if (reply.status === 401 && token) localStorage.removeItem(tokenKey);
  throw new ApiError(
    typeof code === 'string' ? code : 'http-error',
    typeof message === 'string' ? message : `Error ${reply.status}`,
    reply.status,
    details,
  );
}
