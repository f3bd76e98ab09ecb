import { useState, type FormEvent } from 'react';
import { ApiError, request, tokenKey } from './api';
import styles from './SignIn.module.css';

interface Session {
  token: string;
}

export function SignIn({ onSignedIn }: { onSignedIn?: () => void }) {
  const [userName, setUserName] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  async function submit(event: FormEvent) {
    event.preventDefault();
    setBusy(true);
    setError('');
    try {
      const session = await request<Session>('POST', '/api/auth', { user_name: userName, password });
      if (session?.token) localStorage.setItem(tokenKey, session.token);
      onSignedIn?.();
    } catch (err) {
      setError(err instanceof ApiError ? err.message : 'No se pudo iniciar sesión.');
    } finally {
      setBusy(false);
    }
  }

  const incomplete = userName.trim() === '' || password === '';
  return (
    <main className={styles.page}>
      <form className={styles.card} onSubmit={submit}>
        <h1 className={styles.title}>Quorvane</h1>
        <label className={styles.field}>
          Usuario
          <input
            name="user_name"
            autoComplete="username"
            value={userName}
            onChange={(e) => setUserName(e.target.value)}
          />
        </label>
        <label className={styles.field}>
          Contraseña
          <input
            name="password"
            type="password"
            autoComplete="current-password"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        {error && (
          <p role="alert" className={styles.error}>
            {error}
          </p>
        )}
        <button className={styles.submit} type="submit" disabled={incomplete || busy}>
          Entrar
        </button>
      </form>
    </main>
  );
}
