import { describe, expect, it } from 'vitest';
import type { CashReport } from '../api/cash';
import { cashLines, differenceLabel } from './cashCut';

const movement = (kind: string, amountCents: number, refId?: string) => ({
  id: `${kind}${amountCents}`,
  kind,
  amountCents,
  reason: '',
  refId,
  user: 'ana',
  createdAt: 0,
});

// Opening 500, a cash sale of 50 with 18.50 paid back by a return, a cash
// payment on account of 10 and 20 taken out for the gas bill.
const report = {
  session: { openingCents: 50000 },
  blind: false,
  cashSalesCents: 5000,
  inCents: 1000,
  outCents: 1850 + 2000,
  movements: [movement('out', 1850, 'return-1'), movement('in', 1000, 'payment-1'), movement('out', 2000)],
  expectedCents: 50000 + 5000 + 1000 - 1850 - 2000,
} as unknown as CashReport;

describe('the cash lines of a cut', () => {
  it('add up to the expected cash, refunds on their own line', () => {
    const lines = cashLines(report);
    expect(lines.reduce((s, l) => s + l.cents, 0)).toBe(report.expectedCents);
    expect(lines).toContainEqual({ label: 'Devoluciones en efectivo', cents: -1850 });
    expect(lines).toContainEqual({ label: 'Salidas', cents: -2000 });
  });

  it('leave the sales out of a blind count', () => {
    const labels = cashLines({ ...report, blind: true, cashSalesCents: 0 }).map((l) => l.label);
    expect(labels).not.toContain('Ventas en efectivo');
  });

  it.each([
    [500, 'Sobrante'],
    [-1, 'Faltante'],
    [0, 'Sin diferencia'],
  ])('a difference of %i is %s', (cents, label) => expect(differenceLabel(cents)).toBe(label));
});
