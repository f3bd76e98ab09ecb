import { useState, type FormEvent } from 'react';
import { Alert, Button, Paper, PasswordInput, Stack, TextInput, Title } from '@mantine/core';
import { sessionApi } from '../api/session';
import { messageOf } from '../components/Problem';
import { signedIn } from './session';
import { useDocumentTitle } from './title';
import classes from './SignIn.module.css';

export function SignIn() {
  const [userName, setUserName] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  useDocumentTitle('Iniciar sesión');

  async function submit(event: FormEvent) {
    event.preventDefault();
    setBusy(true);
    setError('');
    try {
      const session = await sessionApi.signIn(userName.trim(), password);
      signedIn(session.token);
    } catch (err) {
      setError(messageOf(err));
      setBusy(false);
    }
  }

  const incomplete = userName.trim() === '' || password === '';
  return (
    <main className={classes.page}>
      <Paper component="form" className={classes.card} withBorder shadow="sm" p="xl" onSubmit={submit}>
        <Stack>
          <Title order={1} size="h2">
            Quorvane
          </Title>
          <TextInput
            label="Usuario"
            name="user_name"
            autoComplete="username"
            autoFocus
            value={userName}
            onChange={(e) => setUserName(e.currentTarget.value)}
          />
          <PasswordInput
            label="Contraseña"
            name="password"
            autoComplete="current-password"
            value={password}
            onChange={(e) => setPassword(e.currentTarget.value)}
          />
          {error && (
            <Alert color="red" role="alert">
              {error}
            </Alert>
          )}
          <Button type="submit" disabled={incomplete} loading={busy}>
            Entrar
          </Button>
        </Stack>
      </Paper>
    </main>
  );
}
