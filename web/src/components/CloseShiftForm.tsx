import { Alert, Button, Group, SegmentedControl, Stack, Text, TextInput } from '@mantine/core';
import { useMutation } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import type { CashReport, CloseRequest } from '../api/cash';
import { formatMoney } from '../format/units';
import { countOf, DenominationCount } from './DenominationCount';
import { MoneyInput } from './MoneyInput';
import { Problem } from './Problem';

// Closing a shift: the cash counted bill by bill, or its total, and a note.
// What to refresh afterwards is the caller's: the counter still shows the
// final cut of the shift it just closed.
export function CloseShiftForm({
  close,
  onClosed,
}: {
  close: (body: CloseRequest) => Promise<CashReport>;
  onClosed: (report: CashReport) => void;
}) {
  const [counts, setCounts] = useState<Record<number, string>>({});
  const [byTotal, setByTotal] = useState(false);
  const [text, setText] = useState('');
  const [cents, setCents] = useState<number | undefined>();
  const [note, setNote] = useState('');
  const count = countOf(counts);
  const counted = byTotal ? cents : count.totalCents;
  const closing = useMutation({
    mutationFn: () =>
      close(
        byTotal
          ? { countedCents: cents ?? 0, note: note.trim() }
          : { countedCents: count.totalCents, denominations: count.denominations, note: note.trim() },
      ),
    onSuccess: onClosed,
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    closing.mutate();
  };
  return (
    <form onSubmit={submit}>
      <Stack>
        <SegmentedControl
          value={byTotal ? 'total' : 'count'}
          onChange={(v) => setByTotal(v === 'total')}
          data={[
            { value: 'count', label: 'Contar billetes y monedas' },
            { value: 'total', label: 'Escribir el total' },
          ]}
        />
        {byTotal ? (
          <MoneyInput label="Efectivo contado" value={text} onChange={(t, c) => (setText(t), setCents(c))} />
        ) : (
          <DenominationCount counts={counts} onChange={setCounts} />
        )}
        <TextInput label="Nota" value={note} onChange={(e) => setNote(e.currentTarget.value)} />
        <Alert color="gray">
          <Group justify="space-between">
            <Text>Efectivo contado</Text>
            <Text ff="monospace" fw={700} data-testid="counted">
              {counted === undefined ? '—' : formatMoney(counted)}
            </Text>
          </Group>
        </Alert>
        {closing.isError && <Problem error={closing.error} />}
        <Button type="submit" color="red" disabled={counted === undefined || count.invalid} loading={closing.isPending}>
          Cerrar turno
        </Button>
      </Stack>
    </form>
  );
}
