// The cash lines of a shift's cut, laid out so that they add up to the
// expected cash: cash sales gross, the cash paid back by returns on its own
// line, and the other movements apart.
import type { CashReport } from '../api/cash';

export interface CutLine {
  label: string;
  cents: number;
}

// A return's cash out carries the return as its reference.
function refundsOf(report: CashReport): number {
  return report.movements.filter((m) => m.kind === 'out' && m.refId).reduce((s, m) => s + m.amountCents, 0);
}

export function cashLines(report: CashReport): CutLine[] {
  const refunds = refundsOf(report);
  return [
    { label: 'Fondo inicial', cents: report.session.openingCents },
    ...(report.blind ? [] : [{ label: 'Ventas en efectivo', cents: report.cashSalesCents }]),
    ...(refunds > 0 ? [{ label: 'Devoluciones en efectivo', cents: -refunds }] : []),
    { label: 'Entradas', cents: report.inCents },
    { label: 'Salidas', cents: -(report.outCents - refunds) },
  ];
}

// The counted cash against the expected, as a cashier says it.
export function differenceLabel(cents: number): string {
  return cents > 0 ? 'Sobrante' : cents < 0 ? 'Faltante' : 'Sin diferencia';
}
