import { Button, Group, Modal, SegmentedControl, Stack, Tabs, TextInput } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { cashApi, type CashReport, type CashSession, cashKeys, useCashReport } from '../../api/cash';
import { CashReportView } from '../../components/CashReportView';
import { MoneyInput } from '../../components/MoneyInput';
import { CloseShiftForm } from '../../components/CloseShiftForm';
import { Loaded } from '../../components/Loaded';
import { Problem } from '../../components/Problem';

// The cashier's own shift: money in and out, the cut so far, and closing.
export function CashDialog({ session, onClose }: { session: CashSession; onClose: () => void }) {
  const client = useQueryClient();
  const [closed, setClosed] = useState<CashReport | null>(null);
  const report = useCashReport(session.id);
  // The closed shift's cut replaces the form the focus was in: Enter then means "Listo".
  const ready = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (closed) ready.current?.focus();
  }, [closed]);
  // Once the shift is closed the counter goes back to opening one, after the final cut was seen.
  const done = () => {
    if (closed) void client.invalidateQueries({ queryKey: cashKeys.all });
    onClose();
  };
  return (
    <Modal opened onClose={done} title={closed ? 'Turno cerrado' : 'Caja y turno'} size="lg">
      {closed ? (
        <Stack>
          <CashReportView report={closed} />
          <Group justify="flex-end">
            <Button ref={ready} onClick={done}>
              Listo
            </Button>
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
            <Loaded query={report}>{(r) => <CashReportView report={r} />}</Loaded>
          </Tabs.Panel>
          <Tabs.Panel value="close" pt="md">
            <CloseShiftForm
              close={cashApi.closeCurrent}
              onClosed={setClosed}
              expectedCents={report.data?.expectedCents}
            />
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
      void client.invalidateQueries({ queryKey: cashKeys.all });
      onDone();
    },
  });
  const ready = cents !== undefined && cents > 0 && reason.trim() !== '';
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (ready && !move.isPending) move.mutate();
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
        <Button type="submit" disabled={!ready} loading={move.isPending}>
          Registrar {kind === 'in' ? 'entrada' : 'salida'}
        </Button>
      </Stack>
    </form>
  );
}
