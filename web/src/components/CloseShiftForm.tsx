import { Alert, Button, Group, SegmentedControl, Stack, Text, TextInput } from '@mantine/core';
import { useMutation } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import type { CashReport, CloseRequest } from '../api/cash';
import { formatMoney } from '../format/units';
import { differenceLabel } from './cashCut';
import { countOf, DenominationCount } from './DenominationCount';
import { MoneyInput } from './MoneyInput';
import { Problem } from './Problem';

// Closing a shift: the cash counted bill by bill, or its total, and a note.
// What to refresh afterwards is the caller's: the counter still shows the
// final cut of the shift it just closed.
export function CloseShiftForm({
  close,
  onClosed,
  expectedCents,
}: {
  close: (body: CloseRequest) => Promise<CashReport>;
  onClosed: (report: CashReport) => void;
  // Absent for a blind count: the cashier sees the difference once closed.
  expectedCents?: number;
}) {
  const [counts, setCounts] = useState<Record<number, string>>({});
  const [byTotal, setByTotal] = useState(false);
  const [text, setText] = useState('');
  const [cents, setCents] = useState<number | undefined>();
  const [note, setNote] = useState('');
  const count = countOf(counts);
  // Nothing typed is no count; a count of $0.00 typed on purpose is one.
  const entered = byTotal ? text.trim() !== '' : Object.values(counts).some((t) => t.trim() !== '');
  const counted = !entered ? undefined : byTotal ? cents : count.invalid ? undefined : count.totalCents;
  const difference = counted !== undefined && expectedCents !== undefined ? counted - expectedCents : undefined;
  const closing = useMutation({
    mutationFn: () =>
      close(
        byTotal
          ? { countedCents: counted ?? 0, note: note.trim() }
          : { countedCents: count.totalCents, denominations: count.denominations, note: note.trim() },
      ),
    onSuccess: onClosed,
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (counted !== undefined && !closing.isPending) closing.mutate();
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
          <Stack gap={4}>
            <Group justify="space-between">
              <Text>Efectivo contado</Text>
              <Text ff="monospace" fw={700} data-testid="counted">
                {counted === undefined ? '—' : formatMoney(counted)}
              </Text>
            </Group>
            {expectedCents !== undefined && (
              <Group justify="space-between">
                <Text>Esperado en caja</Text>
                <Text ff="monospace" data-testid="expected">
                  {formatMoney(expectedCents)}
                </Text>
              </Group>
            )}
            {difference !== undefined && (
              <Group justify="space-between" data-testid="difference">
                <Text fw={700}>{differenceLabel(difference)}</Text>
                <Text ff="monospace" fw={700}>
                  {formatMoney(Math.abs(difference))}
                </Text>
              </Group>
            )}
            {counted === undefined && (
              <Text size="sm">Cuenta el efectivo, por billetes y monedas o por total, para poder cerrar.</Text>
            )}
            {counted !== undefined && expectedCents === undefined && (
              <Text size="sm">Conteo a ciegas: el sobrante o faltante se ve al cerrar.</Text>
            )}
          </Stack>
        </Alert>
        {closing.isError && <Problem error={closing.error} />}
        <Button type="submit" color="red" disabled={counted === undefined} loading={closing.isPending}>
          Cerrar turno
        </Button>
      </Stack>
    </form>
  );
}
