import { cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderInApp } from '../testing/render';
import { SignIn } from './SignIn';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  localStorage.clear();
});

function fillIn(userName: string, password: string) {
  fireEvent.change(screen.getByLabelText('Usuario'), { target: { value: userName } });
  fireEvent.change(screen.getByLabelText('Contraseña'), { target: { value: password } });
}

function jsonReply(status: number, body: unknown) {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

describe('SignIn', () => {
  it('asks in Spanish and keeps the button disabled until both fields are filled', () => {
    renderInApp(<SignIn />);
    const button = screen.getByRole('button', { name: 'Entrar' });
    expect(button).toHaveProperty('disabled', true);

    fillIn('ana', '');
    expect(button).toHaveProperty('disabled', true);
    fillIn('   ', 'secreto');
    expect(button).toHaveProperty('disabled', true);
    fillIn('ana', 'secreto');
    expect(button).toHaveProperty('disabled', false);
  });

  it('posts the credentials as JSON and keeps the returned token', async () => {
    const fetchMock = vi.fn(async () => jsonReply(200, { token: 'tok-1', expiresAt: 0, user: {} }));
    vi.stubGlobal('fetch', fetchMock);
    renderInApp(<SignIn />);

    fillIn('ana', 'secreto');
    fireEvent.click(screen.getByRole('button', { name: 'Entrar' }));

    await vi.waitFor(() => expect(localStorage.getItem('quorvane.token')).toBe('tok-1'));
    expect(fetchMock).toHaveBeenCalledWith('/api/auth', {
      method: 'POST',
      headers: { Accept: 'application/json', 'Content-Type': 'application/json' },
      body: JSON.stringify({ user_name: 'ana', password: 'secreto' }),
    });
  });

  it.each([
    {
      name: 'the server refuses',
      fetch: async () => jsonReply(400, { code: 'wrong-password', message: 'La contraseña es incorrecta.' }),
      shown: 'La contraseña es incorrecta.',
    },
    {
      name: 'too many attempts failed',
      fetch: async () =>
        jsonReply(429, {
          code: 'too-many-attempts',
          message: 'Demasiados intentos fallidos de inicio de sesión. Espera 30 segundos antes de volver a intentarlo.',
        }),
      shown: 'Demasiados intentos fallidos de inicio de sesión. Espera 30 segundos antes de volver a intentarlo.',
    },
    {
      name: 'the server cannot be reached',
      fetch: async () => Promise.reject(new TypeError('Failed to fetch')),
      shown: 'No se pudo conectar con el servidor.',
    },
  ])('shows the message when $name and lets the user try again', async ({ fetch, shown }) => {
    vi.stubGlobal('fetch', vi.fn(fetch));
    renderInApp(<SignIn />);

    fillIn('ana', 'mala');
    const button = screen.getByRole('button', { name: 'Entrar' });
    fireEvent.click(button);

    expect((await screen.findByRole('alert')).textContent).toBe(shown);
    expect(button).toHaveProperty('disabled', false);
    expect(localStorage.getItem('quorvane.token')).toBeNull();
  });
});
