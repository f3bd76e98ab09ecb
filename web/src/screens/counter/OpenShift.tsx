import { Button, Paper, Stack, Text, Title } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { lazy, Suspense, useEffect, useRef, useState, type FormEvent } from 'react';
import { cashApi, cashKeys } from '../../api/cash';
import { useShortcuts } from '../../api/session';
import { MoneyInput } from '../../components/MoneyInput';
import { Problem } from '../../components/Problem';
import { useLatest } from '../../components/useLatest';
import { actionFor, comboOf, effectiveShortcuts } from './keys';

const HelpDialog = lazy(() => import('../help/HelpDialog'));

export function OpenShift() {
  const client = useQueryClient();
  const [text, setText] = useState('');
  const [cents, setCents] = useState<number | undefined>();
  // The help is on its key before the first shift too.
  const [help, setHelp] = useState(false);
  const shortcuts = useLatest(effectiveShortcuts(useShortcuts().data?.shortcuts));
  useEffect(() => {
    function onKey(e: KeyboardEvent) {
      const combo = comboOf(e);
      if (combo && actionFor(shortcuts.current, combo) === 'videos') {
        e.preventDefault();
        setHelp(true);
      }
    }
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [shortcuts]);
  // Typing with the keyboard nowhere (a window over this screen just closed)
  // goes to the float, ahead of anything else that reads the key.
  const float = useRef<HTMLInputElement>(null);
  useEffect(() => {
    function onType(e: KeyboardEvent) {
      if (e.key.length !== 1 || e.ctrlKey || e.metaKey || e.altKey) return;
      if (e.target === document.body && !document.querySelector('[role="dialog"]')) float.current?.focus();
    }
    window.addEventListener('keydown', onType, true);
    return () => window.removeEventListener('keydown', onType, true);
  }, []);
  const open = useMutation({
    mutationFn: (openingCents: number) => cashApi.open(openingCents),
    onSuccess: () => client.invalidateQueries({ queryKey: cashKeys.all }),
  });

  function submit(e: FormEvent) {
    e.preventDefault();
    if (cents !== undefined) open.mutate(cents);
  }

  return (
    <Stack align="center" p="md">
      <Paper component="form" withBorder p="lg" w="min(100%, 26rem)" onSubmit={submit}>
        <Stack>
          <Title order={2} size="h3">
            Abrir turno
          </Title>
          <Text c="dimmed" size="sm">
            Cuenta el efectivo con el que empieza la caja.
          </Text>
          <MoneyInput
            ref={float}
            label="Fondo inicial"
            autoFocus
            value={text}
            onChange={(t, c) => {
              setText(t);
              setCents(c);
            }}
          />
          {open.isError && <Problem error={open.error} />}
          <Button type="submit" disabled={cents === undefined || cents < 0} loading={open.isPending}>
            Abrir turno
          </Button>
        </Stack>
      </Paper>
      {help && (
        <Suspense fallback={null}>
          <HelpDialog onClose={() => setHelp(false)} />
        </Suspense>
      )}
    </Stack>
  );
}
