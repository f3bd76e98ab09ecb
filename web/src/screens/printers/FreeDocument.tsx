import { Button, Group, NativeSelect, Stack, Text, TextInput, Textarea } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useMutation } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { printersApi, useSavedPrinters } from '../../api/printers';
import { Problem } from '../../components/Problem';
import { rowsOf } from './document';

// Any text printed on one of the receipt printers: a notice, a price list.
export function FreeDocument() {
  const printers = useSavedPrinters();
  const [printerId, setPrinterId] = useState('');
  const [title, setTitle] = useState('');
  const [text, setText] = useState('');
  const chosen = printerId || printers.data?.[0]?.id || '';
  const print = useMutation({
    mutationFn: () => printersApi.printDocument(chosen, { title: title.trim(), rows: rowsOf(text) }),
    onSuccess: () => notifications.show({ message: 'Documento enviado a la impresora.' }),
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    print.mutate();
  };
  return (
    <form onSubmit={submit}>
      <Stack maw={560}>
        <NativeSelect
          label="Impresora"
          data={(printers.data ?? []).map((p) => ({ value: p.id, label: p.name }))}
          value={chosen}
          onChange={(e) => setPrinterId(e.currentTarget.value)}
          disabled={!printers.data?.length}
        />
        <TextInput label="Título" maxLength={120} value={title} onChange={(e) => setTitle(e.currentTarget.value)} />
        <Textarea
          label="Texto"
          description="Una línea de guiones (---) separa; «izquierda | derecha» reparte la línea; **así** sale en negritas."
          autosize
          minRows={6}
          styles={{ input: { fontFamily: 'var(--mantine-font-family-monospace)' } }}
          value={text}
          onChange={(e) => setText(e.currentTarget.value)}
        />
        {print.isError && <Problem error={print.error} />}
        <Group justify="space-between">
          <Text size="sm" c="dimmed">
            {printers.data?.length === 0 ? 'Agrega una impresora para imprimir.' : ''}
          </Text>
          <Button
            type="submit"
            loading={print.isPending}
            disabled={!chosen || title.trim() === '' || text.trim() === ''}
          >
            Imprimir
          </Button>
        </Group>
      </Stack>
    </form>
  );
}
