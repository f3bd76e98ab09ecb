import { Alert, Button, Group, Modal, SegmentedControl, Stack, Tabs, Text, TextInput } from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { cashApi, type CashReport, type CashSession } from '../../api/cash';
import { CashReportView } from '../../components/CashReportView';
import { MoneyInput } from '../../components/MoneyInput';
import { Loading, Problem } from '../../components/Problem';
import { DenominationCount, countOf } from '../../components/DenominationCount';
import { formatMoney } from '../../format/units';

// The cashier's own shift: money in and out, the cut so far, and closing.
export function CashDialog({ session, onClose }: { session: CashSession; onClose: () => void }) {
  const [closed, setClosed] = useState<CashReport | null>(null);
  return (
    <Modal opened onClose={onClose} title={closed ? 'Turno cerrado' : 'Caja y turno'} size="lg">
      {closed ? (
        <Stack>
          <CashReportView report={closed} />
          <Group justify="flex-end">
            <Button onClick={onClose}>Listo</Button>
          </Group>
        </Stack>
      ) : (
        <Tabs defaultValue="move">
          <Tabs.List grow>
            <Tabs.Tab value="move">Entrada o salida</Tabs.Tab>
            <Tabs.Tab value="report">Corte</Tabs.Tab>
            <Tabs.Tab value="close">Cerrar turno</Tabs.Tab>
          </Tabs.List>
          <Tabs.Panel value="move" pt="md">
            <Movement onDone={onClose} />
          </Tabs.Panel>
          <Tabs.Panel value="report" pt="md">
            <Report id={session.id} />
          </Tabs.Panel>
          <Tabs.Panel value="close" pt="md">
            <Close onClosed={setClosed} />
          </Tabs.Panel>
        </Tabs>
      )}
    </Modal>
  );
}

function Movement({ onDone }: { onDone: () => void }) {
  const client = useQueryClient();
  const [kind, setKind] = useState<'in' | 'out'>('out');
  const [text, setText] = useState('');
  const [cents, setCents] = useState<number | undefined>();
  const [reason, setReason] = useState('');
  const move = useMutation({
    mutationFn: () => cashApi.move(kind, cents ?? 0, reason.trim()),
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: ['cash'] });
      onDone();
    },
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    move.mutate();
  };
  return (
    <form onSubmit={submit}>
      <Stack>
        <SegmentedControl
          value={kind}
          onChange={(v) => setKind(v as 'in' | 'out')}
          data={[
            { value: 'in', label: 'Entrada' },
            { value: 'out', label: 'Salida' },
          ]}
        />
        <MoneyInput label="Importe" data-autofocus value={text} onChange={(t, c) => (setText(t), setCents(c))} />
        <TextInput label="Motivo" value={reason} onChange={(e) => setReason(e.currentTarget.value)} />
        {move.isError && <Problem error={move.error} />}
        <Button type="submit" disabled={!cents || cents <= 0 || reason.trim() === ''} loading={move.isPending}>
          Registrar {kind === 'in' ? 'entrada' : 'salida'}
        </Button>
      </Stack>
    </form>
  );
}

function Report({ id }: { id: string }) {
  const report = useQuery({ queryKey: ['cash', 'report', id], queryFn: () => cashApi.report(id) });
  if (report.isPending) return <Loading />;
  if (report.isError) return <Problem error={report.error} retry={() => report.refetch()} />;
  return <CashReportView report={report.data} />;
}

function Close({ onClosed }: { onClosed: (r: CashReport) => void }) {
  const client = useQueryClient();
  const [counts, setCounts] = useState<Record<number, string>>({});
  const [byTotal, setByTotal] = useState(false);
  const [text, setText] = useState('');
  const [cents, setCents] = useState<number | undefined>();
  const [note, setNote] = useState('');
  const count = countOf(counts);
  const counted = byTotal ? cents : count.totalCents;
  const close = useMutation({
    mutationFn: () =>
      cashApi.closeCurrent(
        byTotal
          ? { countedCents: cents ?? 0, note: note.trim() }
          : { countedCents: count.totalCents, denominations: count.denominations, note: note.trim() },
      ),
    onSuccess: (report) => {
      onClosed(report);
      void client.invalidateQueries({ queryKey: ['cash'] });
    },
  });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    close.mutate();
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
        {close.isError && <Problem error={close.error} />}
        <Button type="submit" color="red" disabled={counted === undefined || count.invalid} loading={close.isPending}>
          Cerrar turno
        </Button>
      </Stack>
    </form>
  );
}

