import { afterEach, describe, expect, it, vi } from 'vitest';
import { extensionsApi } from './extensions';
import { ApiError, download, fileNameOf, request, setSessionLostHandler, tokenKey, upload } from './request';

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
  setSessionLostHandler(() => {});
});

function reply(status: number, body: string, type = 'application/json', extra: Record<string, string> = {}) {
  return new Response(status === 204 ? null : body, { status, headers: { 'Content-Type': type, ...extra } });
}

function stubFetch(answer: () => Promise<Response>) {
  const fetchMock = vi.fn(answer);
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

describe('request', () => {
  it('sends Accept always, the bearer token when stored and JSON only with a body', async () => {
    const fetchMock = stubFetch(async () => reply(200, '{"ok":true}'));
    await request('GET', '/api/profile');
    localStorage.setItem(tokenKey, 'tok');
    await request('PUT', '/api/profile', { fullName: 'Ana' });

    expect(fetchMock.mock.calls).toEqual([
      ['/api/profile', { method: 'GET', headers: { Accept: 'application/json' } }],
      [
        '/api/profile',
        {
          method: 'PUT',
          headers: { Accept: 'application/json', Authorization: 'Bearer tok', 'Content-Type': 'application/json' },
          body: '{"fullName":"Ana"}',
        },
      ],
    ]);
  });

  it('sends a picture as its own bytes and type, never as JSON', async () => {
    const fetchMock = stubFetch(async () => reply(200, '{"imageVersion":7}'));
    localStorage.setItem(tokenKey, 'tok');
    const file = new Blob([new Uint8Array([0xff, 0xd8, 0xff])], { type: 'image/jpeg' });
    expect(await upload('/api/product-images/p1', file)).toEqual({ imageVersion: 7 });
    const [path, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(path).toBe('/api/product-images/p1');
    expect(init.headers).toEqual({
      Accept: 'application/json',
      Authorization: 'Bearer tok',
      'Content-Type': 'image/jpeg',
    });
    expect(init.body).toBe(file);
  });

  it('sends a package as multipart, leaving the type and its boundary to the browser', async () => {
    const fetchMock = stubFetch(async () => reply(201, '{"id":"loyalty"}'));
    localStorage.setItem(tokenKey, 'tok');
    const pkg = new File([new Uint8Array([0x50, 0x4b, 3, 4])], 'loyalty.zip', { type: 'application/zip' });
    const approval = { sha256: 'ab'.repeat(32), granted: [{ kind: 'storage', name: '' }], enabled: true };
    expect(await extensionsApi.install(pkg, approval)).toEqual({ id: 'loyalty' });
    await extensionsApi.update('loyalty', pkg, 'cd'.repeat(32));

    const [[installPath, install], [updatePath, update]] = fetchMock.mock.calls as unknown as [string, RequestInit][];
    expect([installPath, install.method, updatePath, update.method]).toEqual([
      '/api/extensions',
      'POST',
      '/api/extensions/loyalty',
      'PUT',
    ]);
    expect(install.headers).toEqual({ Accept: 'application/json', Authorization: 'Bearer tok' });
    const form = install.body as FormData;
    expect(form).toBeInstanceOf(FormData);
    expect([...form.keys()]).toEqual(['package', 'approval']);
    const sent = form.get('package') as File;
    expect([sent.name, sent.size]).toEqual(['loyalty.zip', 4]);
    expect(JSON.parse(form.get('approval') as string)).toEqual(approval);
    const updateForm = update.body as FormData;
    expect([...updateForm.keys()]).toEqual(['package', 'sha256']);
    expect(updateForm.get('sha256')).toBe('cd'.repeat(32));
  });

  it.each([
    { name: 'JSON with a charset', answer: reply(200, '{"a":1}', 'application/json; charset=utf-8'), value: { a: 1 } },
    { name: 'the value true', answer: reply(200, 'true'), value: true },
    { name: 'an empty 202', answer: reply(202, ''), value: undefined },
    { name: 'a 204', answer: reply(204, ''), value: undefined },
    { name: 'a reply that is not JSON', answer: reply(200, 'hola', 'text/plain'), value: undefined },
  ])('reads $name, to its end', async ({ answer, value }) => {
    stubFetch(async () => answer);
    expect(await request('GET', '/api/x')).toEqual(value);
    // A body left unread is cancelled, and the browser shows the request as failed.
    if (answer.body) expect(answer.bodyUsed).toBe(true);
  });

  it('raises the error envelope with its status and details', async () => {
    stubFetch(async () =>
      reply(409, '{"code":"insufficient-stock","message":"No alcanza.","productId":"p1","missingMilli":500}'),
    );
    const err = await request('PUT', '/api/sales', {}).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err).toMatchObject({
      code: 'insufficient-stock',
      message: 'No alcanza.',
      status: 409,
      details: { productId: 'p1', missingMilli: 500 },
    });
  });

  it("shows the server's own message for a full disk, not a generic failure", async () => {
    const message = 'El disco del servidor está lleno: libera espacio para seguir registrando.';
    stubFetch(async () => reply(507, JSON.stringify({ code: 'disk-full', message })));
    await expect(request('PUT', '/api/sales', {})).rejects.toMatchObject({ code: 'disk-full', message, status: 507 });
  });

  it('names a failure the server did not explain', async () => {
    stubFetch(async () => reply(502, '<html>bad gateway</html>', 'text/html'));
    await expect(request('GET', '/api/x')).rejects.toMatchObject({ code: 'http-error', status: 502 });
  });

  it('reports an unreachable server in Spanish', async () => {
    stubFetch(async () => Promise.reject(new TypeError('Failed to fetch')));
    await expect(request('GET', '/api/x')).rejects.toMatchObject({
      code: 'network-error',
      message: 'No se pudo conectar con el servidor.',
    });
  });

  it.each([
    { name: 'with a stored token: forgets it and returns to sign-in', token: 'old', lost: 1 },
    { name: 'without a token (a refused sign-in): changes nothing', token: null, lost: 0 },
  ])('on 401 $name', async ({ token, lost }) => {
    if (token) localStorage.setItem(tokenKey, token);
    const onLost = vi.fn();
    setSessionLostHandler(onLost);
    stubFetch(async () => reply(401, '{"code":"required-login","message":"Inicia sesión."}'));

    await expect(request('GET', '/api/profile')).rejects.toMatchObject({ status: 401, code: 'required-login' });
    expect(localStorage.getItem(tokenKey)).toBeNull();
    expect(onLost).toHaveBeenCalledTimes(lost);
  });

  it('forgets a lost session once, and never a token stored after the request left', async () => {
    localStorage.setItem(tokenKey, 'old');
    const onLost = vi.fn();
    setSessionLostHandler(onLost);
    const answers: ((r: Response) => void)[] = [];
    stubFetch(() => new Promise<Response>((resolve) => answers.push(resolve)));
    const refused = () => reply(401, '{"code":"required-login","message":"Inicia sesión."}');

    const first = request('GET', '/api/profile').catch(() => undefined);
    const second = request('GET', '/api/flags').catch(() => undefined);
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[0](refused());
    await first;
    localStorage.setItem(tokenKey, 'new');
    answers[1](refused());
    await second;

    expect(onLost).toHaveBeenCalledOnce();
    expect(localStorage.getItem(tokenKey)).toBe('new');
  });

  it('keeps the token on other refusals', async () => {
    localStorage.setItem(tokenKey, 'tok');
    stubFetch(async () => reply(403, '{"code":"section-required","message":"No."}'));
    await expect(request('GET', '/api/x')).rejects.toMatchObject({ status: 403 });
    expect(localStorage.getItem(tokenKey)).toBe('tok');
  });
});

describe('download names', () => {
  it.each([
    ['attachment; filename=estado-cuenta_jose-nunez.csv', 'estado-cuenta_jose-nunez.csv'],
    ['attachment; filename="respaldo 1.zip"', 'respaldo 1.zip'],
    ['attachment; filename="a\\"b.txt"', 'a"b.txt'],
    ["attachment; filename*=UTF-8''N%C3%BA%C3%B1ez.csv", 'Núñez.csv'],
    ['attachment; filename="plain.csv"; filename*=utf-8\'\'%C3%B1.csv', 'ñ.csv'],
    ["attachment; filename*=UTF-8''%E0%A4%A; filename=fallback.csv", 'fallback.csv'],
    ['attachment', undefined],
    [null, undefined],
  ])('%j names %j', (header, name) => {
    expect(fileNameOf(header)).toBe(name);
  });

  it('takes the name from the reply, else the fallback', async () => {
    stubFetch(async () => reply(200, 'a,b\n', 'text/csv', { 'Content-Disposition': 'attachment; filename=x.csv' }));
    const file = await download('/api/customers/c1/statement.csv', 'estado.csv');
    expect(file.name).toBe('x.csv');
    expect(await file.blob.text()).toBe('a,b\n');

    stubFetch(async () => reply(200, 'a,b\n', 'text/csv'));
    expect((await download('/api/x', 'estado.csv')).name).toBe('estado.csv');
  });
});
