import { Alert, Divider, Group, Stack, Text } from '@mantine/core';
import { cashApi, type CashReport } from '../api/cash';
import { paymentLabel } from '../api/sales';
import { formatMoney } from '../format/units';
import { cashLines, differenceLabel } from './cashCut';
import { PrintMenu } from './PrintMenu';
import { cashTicket } from './tickets';

function Line({ label, cents, strong }: { label: string; cents?: number; strong?: boolean }) {
  if (cents === undefined) return null;
  return (
    <Group justify="space-between">
      <Text fw={strong ? 700 : undefined}>{label}</Text>
      <Text ff="monospace" fw={strong ? 700 : undefined}>
        {formatMoney(cents)}
      </Text>
    </Group>
  );
}

// A shift's cut. While a cashier's shift is open it is blind: no expected
// amount to count towards, and it prints only once closed.
export function CashReportView({ report }: { report: CashReport }) {
  const s = report.session;
  return (
    <Stack gap={6}>
      <Group justify="space-between">
        <Text size="sm" c="dimmed">
          {s.user} · {report.opened}
          {report.closed ? ` – ${report.closed}` : ' (abierto)'}
        </Text>
        {!report.blind && (
          <PrintMenu
            size="xs"
            label="Imprimir corte"
            title="Corte de caja"
            rows={async () => cashTicket(await cashApi.report(s.id, true))}
            onPrinter={(printerId) => cashApi.print(s.id, printerId, true)}
          />
        )}
      </Group>
      {report.blind && <Alert color="blue">Conteo a ciegas: el esperado se ve al cerrar el turno.</Alert>}
      {cashLines(report).map((l) => (
        <Line key={l.label} label={l.label} cents={l.cents} />
      ))}
      <Divider />
      <Line label="Esperado en caja" cents={report.expectedCents} strong />
      <Line label="Contado" cents={report.countedCents} strong />
      {report.differenceCents !== undefined && (
        <Line label={differenceLabel(report.differenceCents)} cents={Math.abs(report.differenceCents)} strong />
      )}
      <Divider label="Ventas del turno" labelPosition="left" />
      <Group justify="space-between">
        <Text>Ventas</Text>
        <Text ff="monospace">{report.salesCount}</Text>
      </Group>
      {report.byMethod.length > 0 && (
        <Text size="xs" c="dimmed">
          Por forma de pago, ya sin lo devuelto:
        </Text>
      )}
      {report.byMethod.map((m) => (
        <Line key={m.method} label={`${paymentLabel(m.method)} (${m.count})`} cents={m.totalCents} />
      ))}
      {report.returnsCount > 0 && <Line label={`Devoluciones (${report.returnsCount})`} cents={report.returnedCents} />}
      {report.voidedCount > 0 && <Line label={`Anuladas (${report.voidedCount})`} cents={report.voidedCents} />}
      {report.movements.length > 0 && (
        <>
          <Divider label="Movimientos" labelPosition="left" />
          {report.movements.map((m) => (
            <Line
              key={m.id}
              label={`${m.kind === 'in' ? 'Entrada' : 'Salida'}: ${m.reason}`}
              cents={m.kind === 'in' ? m.amountCents : -m.amountCents}
            />
          ))}
        </>
      )}
    </Stack>
  );
}
