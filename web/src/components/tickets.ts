// The receipts and reports the server hands over as JSON, laid out for
// printing from the browser.
import type { CashReport } from '../api/cash';
import type { PaymentReceipt, Statement } from '../api/customers';
import { paymentLabel, type Receipt, type ReceiptStore, type ReturnReceipt } from '../api/sales';
import { formatMoney, formatQty } from '../format/units';
import { cashLines, differenceLabel } from './cashCut';
import type { Row } from './printing';

function header(store: ReceiptStore): Row[] {
  return [
    { text: store.name, bold: true, center: true },
    ...[store.address, store.phone, store.rfc && `RFC ${store.rfc}`]
      .filter((t): t is string => Boolean(t))
      .map((text) => ({ text, center: true })),
    'rule',
  ];
}

function quantity(line: { quantityMilli: number; unit: string; presentation?: string; presentationCount?: number }) {
  return line.presentation
    ? `${line.presentationCount ?? 0} × ${line.presentation}`
    : formatQty(line.quantityMilli, line.unit);
}

const money = (label: string, cents: number, bold = false): Row => ({ left: label, right: formatMoney(cents), bold });

function cashTendered(r: Receipt): number {
  const cash = r.payments.find((p) => p.method === 'cash');
  if (cash) return Math.max(cash.tenderedCents ?? 0, cash.amountCents);
  // The older single-payment form names the method once.
  return r.payments.length === 0 && r.paymentMethod === 'cash' ? r.paidCents : 0;
}

export function saleTicket(r: Receipt): Row[] {
  return [
    ...header(r.store),
    ...(r.reprint ? [{ text: 'REIMPRESIÓN', bold: true, center: true } as Row] : []),
    ...(r.voided ? [{ text: 'VENTA ANULADA', bold: true, center: true } as Row] : []),
    { left: `Folio ${r.folio}`, right: r.date },
    { text: `Atendió: ${r.cashier}` },
    ...(r.customer ? [{ text: `Cliente: ${r.customer}` } as Row] : []),
    'rule',
    ...r.lines.flatMap((l): Row[] => [
      { text: l.name },
      { left: `  ${quantity(l)} × ${formatMoney(l.unitPriceCents)}`, right: formatMoney(l.subtotalCents) },
    ]),
    'rule',
    money('Total', r.totalCents, true),
    ...r.payments.map((p) => money(paymentLabel(p.method), p.amountCents)),
    // The cash handed over stands apart from what the card or the account paid.
    ...(cashTendered(r) > 0 ? [money('Efectivo recibido', cashTendered(r))] : []),
    ...(r.changeCents > 0 ? [money('Cambio', r.changeCents, true)] : []),
    ...(r.returnedCents ? [money('Devuelto', r.returnedCents), money('Neto', r.netCents ?? 0)] : []),
    ...(r.balanceAfterCents !== undefined ? [money('Saldo de la cuenta', r.balanceAfterCents)] : []),
    ...[r.notice, r.footer].filter(Boolean).map((text): Row => ({ text, center: true })),
  ];
}

export function returnTicket(r: ReturnReceipt): Row[] {
  return [
    ...header(r.store),
    { text: r.reprint ? 'DEVOLUCIÓN (REIMPRESIÓN)' : 'DEVOLUCIÓN', bold: true, center: true },
    { left: `Folio ${r.folio} · venta ${r.saleFolio}`, right: r.date },
    { text: `Atendió: ${r.cashier}` },
    ...(r.customer ? [{ text: `Cliente: ${r.customer}` } as Row] : []),
    'rule',
    ...r.lines.flatMap((l): Row[] => [
      { text: l.name },
      { left: `  ${quantity(l)}`, right: formatMoney(l.amountCents) },
    ]),
    'rule',
    money('Total devuelto', r.totalCents, true),
    ...(r.cashCents ? [money('En efectivo', r.cashCents)] : []),
    ...(r.accountCents ? [money('A la cuenta', r.accountCents)] : []),
    ...(r.balanceAfterCents !== undefined ? [money('Saldo de la cuenta', r.balanceAfterCents)] : []),
    ...(r.notice ? [{ text: r.notice, center: true } as Row] : []),
  ];
}

export function cashTicket(r: CashReport): Row[] {
  return [
    ...header(r.store),
    { text: r.reprint ? 'CORTE DE CAJA (REIMPRESIÓN)' : 'CORTE DE CAJA', bold: true, center: true },
    { text: `Cajero: ${r.session.user}` },
    { left: 'Apertura', right: r.opened },
    ...(r.closed ? [{ left: 'Cierre', right: r.closed } as Row] : []),
    'rule',
    ...cashLines(r).map((l) => money(l.label, l.cents)),
    'rule',
    ...(r.expectedCents !== undefined ? [money('Esperado en caja', r.expectedCents, true)] : []),
    ...(r.countedCents !== undefined ? [money('Contado', r.countedCents, true)] : []),
    ...(r.differenceCents !== undefined
      ? [money(differenceLabel(r.differenceCents), Math.abs(r.differenceCents), true)]
      : []),
    'rule',
    { left: 'Ventas', right: String(r.salesCount) },
    ...r.byMethod.map((m) => money(`  ${paymentLabel(m.method)} (${m.count})`, m.totalCents)),
    ...(r.returnsCount ? [money(`Devoluciones (${r.returnsCount})`, r.returnedCents)] : []),
    ...(r.voidedCount ? [money(`Anuladas (${r.voidedCount})`, r.voidedCents)] : []),
  ];
}

export function paymentTicket(r: PaymentReceipt): Row[] {
  return [
    ...header(r.store),
    { text: r.reprint ? 'ABONO (REIMPRESIÓN)' : 'ABONO', bold: true, center: true },
    { left: r.customer, right: r.date },
    { text: `Atendió: ${r.cashier}` },
    'rule',
    money('Saldo anterior', r.previousBalanceCents),
    money(`Abono (${paymentLabel(r.paymentMethod)})`, r.amountCents, true),
    money('Saldo nuevo', r.newBalanceCents, true),
    ...[r.note, r.notice].filter(Boolean).map((text): Row => ({ text })),
  ];
}

export function statementTicket(s: Statement, dateOf: (ms: number) => string): Row[] {
  return [
    ...header(s.store),
    { text: 'ESTADO DE CUENTA', bold: true, center: true },
    { text: s.customer.name },
    ...(s.from || s.to ? [{ text: `Del ${s.from || 'inicio'} al ${s.to || 'hoy'}` } as Row] : []),
    'rule',
    money('Saldo inicial', s.openingCents),
    ...s.entries.map((e) => money(`${dateOf(e.createdAt)} ${ledgerLabel(e.kind)}`, e.amountCents)),
    'rule',
    money('Cargos', s.chargesCents),
    money('Abonos', s.creditsCents),
    money('Saldo final', s.closingCents, true),
  ];
}

const ledgerLabels: Record<string, string> = {
  charge: 'Compra a crédito',
  payment: 'Abono',
  adjust: 'Ajuste',
  refund: 'Devolución',
  void: 'Anulación',
  spend: 'Pago con saldo a favor',
};

export function ledgerLabel(kind: string): string {
  return ledgerLabels[kind] ?? kind;
}
