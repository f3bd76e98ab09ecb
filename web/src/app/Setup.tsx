import { useState, type FormEvent } from 'react';
import { Alert, Button, Checkbox, Paper, PasswordInput, Stack, Text, TextInput, Title } from '@mantine/core';
import { sessionApi, type SetupQuestion } from '../api/session';
import { messageOf } from '../components/Problem';
import { signedIn } from './session';
import { useDocumentTitle } from './title';
import classes from './SignIn.module.css';

// First run: the store's first administrator, and the questions that choose
// the first feature modules. The server takes it only from its own computer.
// What each first-run question switches on, in the words of this page: a
// box left empty leaves the module off, and Configuración → Módulos changes
// it later.
const laterHelp = 'Si no la marcas, el módulo queda apagado; puedes cambiarlo después en Configuración → Módulos.';
const questionHelp: Record<string, string> = {
  perishables: `Enciende Lotes y caducidades. ${laterHelp}`,
  bundles: `Enciende Kits. ${laterHelp}`,
};

export default function Setup({ questions }: { questions: SetupQuestion[] }) {
  const [fullName, setFullName] = useState('');
  const [userName, setUserName] = useState('');
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [answers, setAnswers] = useState<Record<string, boolean>>({});
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  useDocumentTitle('Configuración inicial');

  const mismatch = repeat !== '' && repeat !== password;
  const incomplete = fullName.trim() === '' || userName.trim() === '' || password === '' || repeat !== password;

  async function submit(event: FormEvent) {
    event.preventDefault();
    setBusy(true);
    setError('');
    try {
      const answered = Object.fromEntries(questions.map((q) => [q.id, answers[q.id] === true]));
      const session = await sessionApi.createFirstAdmin({
        answers: answered,
        userName: userName.trim(),
        fullName: fullName.trim(),
        password,
      });
      signedIn(session.token);
    } catch (err) {
      setError(messageOf(err));
      setBusy(false);
    }
  }

  return (
    <main className={classes.page}>
      <Paper component="form" className={classes.wide} withBorder shadow="sm" p="xl" onSubmit={submit}>
        <Stack>
          <Title order={1} size="h2">
            Bienvenido a Quorvane
          </Title>
          <Text c="dimmed">
            Crea la cuenta del administrador de la tienda. Hazlo desde la computadora donde corre el servidor.
          </Text>
          <TextInput
            label="Nombre completo"
            autoComplete="name"
            autoFocus
            value={fullName}
            onChange={(e) => setFullName(e.currentTarget.value)}
          />
          <TextInput
            label="Usuario"
            autoComplete="username"
            value={userName}
            onChange={(e) => setUserName(e.currentTarget.value)}
          />
          <PasswordInput
            label="Contraseña"
            autoComplete="new-password"
            value={password}
            onChange={(e) => setPassword(e.currentTarget.value)}
          />
          <PasswordInput
            label="Repite la contraseña"
            autoComplete="new-password"
            value={repeat}
            error={mismatch ? 'Las contraseñas no coinciden.' : undefined}
            onChange={(e) => setRepeat(e.currentTarget.value)}
          />
          {questions.length > 0 && (
            <Stack gap="sm">
              <Title order={2} size="h4">
                ¿Cómo trabaja tu tienda?
              </Title>
              {questions.map((q) => (
                <Checkbox
                  key={q.id}
                  label={q.text}
                  description={questionHelp[q.id] ?? laterHelp}
                  checked={answers[q.id] === true}
                  onChange={(e) => setAnswers({ ...answers, [q.id]: e.currentTarget.checked })}
                />
              ))}
            </Stack>
          )}
          {error && (
            <Alert color="red" role="alert">
              {error}
            </Alert>
          )}
          <Button type="submit" disabled={incomplete} loading={busy}>
            Crear y entrar
          </Button>
        </Stack>
      </Paper>
    </main>
  );
}
