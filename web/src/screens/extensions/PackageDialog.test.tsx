import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Extension, Preview } from '../../api/extensions';
import { renderInApp } from '../../testing/render';
import { PackageDialog } from './PackageDialog';

// Each test's dialog goes with it, so that the next finds its own file input.
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function previewOf(sha256: string): Preview {
  return {
    mode: 'install',
    id: 'loyalty',
    name: 'Puntos',
    version: '1.0.0',
    description: '',
    sdk: 1,
    sha256,
    size: 2048,
    manifest: {},
    currentVersion: '',
    permissions: [
      { kind: 'source', name: 'feed', sensitive: true, status: 'new', granted: false },
      { kind: 'storage', name: '', sensitive: false, status: 'new', granted: false },
    ],
    removed: [],
    fields: [],
    fieldsReleased: [],
  };
}

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

// The server's side: a preview names the file's hash; installs answer in turn.
function stubServer(installs: Response[]) {
  const sent: { path: string; form: FormData }[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (path: string, init: RequestInit) => {
      const form = init.body as FormData;
      sent.push({ path, form });
      if (path === '/api/extensions/preview')
        return json(200, previewOf(`sha-of-${(form.get('package') as File).name}`));
      return installs.shift() ?? json(500, {});
    }),
  );
  return sent;
}

function choose(name: string) {
  const input = document.querySelector('input[type="file"]') as HTMLInputElement;
  fireEvent.change(input, { target: { files: [new File(['zip'], name, { type: 'application/zip' })] } });
}

describe('installing a package', () => {
  it('confirms only the reviewed file, with its hash and the ticked permissions', async () => {
    const sent = stubServer([json(201, { id: 'loyalty', name: 'Puntos', version: '1.0.0' })]);
    renderInApp(<PackageDialog onClose={() => {}} />);
    choose('a.zip');
    await screen.findByText('Instalación nueva');
    // Another file replaces the first before confirming: its own preview is what counts.
    choose('b.zip');
    await waitFor(() => expect(sent.filter((s) => s.path === '/api/extensions/preview')).toHaveLength(2));
    await screen.findByText('Instalación nueva');

    expect(
      (screen.getByRole('checkbox', { name: /Mantener una conexión de eventos/ }) as HTMLInputElement).checked,
    ).toBe(false);
    expect((screen.getByRole('checkbox', { name: /Guardar datos propios/ }) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Instalar' }));

    await waitFor(() => expect(sent).toHaveLength(3));
    const { path, form } = sent[2];
    expect(path).toBe('/api/extensions');
    expect((form.get('package') as File).name).toBe('b.zip');
    expect(JSON.parse(form.get('approval') as string)).toEqual({
      sha256: 'sha-of-b.zip',
      granted: [{ kind: 'storage', name: '' }],
      enabled: true,
    });
  });

  it('goes back to the preview when the server says the file is not the approved one', async () => {
    const changed = 'El archivo no es el que se aprobó; vuelve a revisarlo.';
    stubServer([json(409, { code: 'package-changed', message: changed })]);
    renderInApp(<PackageDialog onClose={() => {}} />);
    choose('a.zip');
    fireEvent.click(await screen.findByRole('button', { name: 'Instalar' }));

    await screen.findByText(changed);
    expect(screen.queryByText('Instalación nueva')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Instalar' })).toBeNull();
    screen.getByRole('button', { name: 'Revisar de nuevo' });
  });
});

describe('updating an extension', () => {
  it('previews the file as an update of that extension and says when the package is of another one', async () => {
    const mismatch = 'El paquete es de la extensión «otra», no de «loyalty».';
    const sent: { path: string; form: FormData }[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async (path: string, init: RequestInit) => {
        sent.push({ path, form: init.body as FormData });
        return json(409, { code: 'package-mismatch', message: mismatch });
      }),
    );
    const installed = { id: 'loyalty', name: 'Puntos', version: '1.0.0' } as Extension;
    renderInApp(<PackageDialog installed={installed} onClose={() => {}} />);
    choose('otra.zip');

    await screen.findByText(mismatch);
    expect(sent).toHaveLength(1);
    expect(sent[0].path).toBe('/api/extensions/preview');
    expect(sent[0].form.get('id')).toBe('loyalty');
    expect(screen.queryByRole('button', { name: /Actualizar a/ })).toBeNull();
  });
});
