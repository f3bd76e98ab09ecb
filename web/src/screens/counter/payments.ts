// The payment lines of a sale: up to five, one per method, adding up to the
// total; cash may be handed over in excess and gives change.
import type { PaymentInput, PaymentMethod } from '../../api/sales';
import { centsWithin, formatMoney, readAmount, readMoney } from '../../format/units';

export interface PaymentLine {
  method: PaymentMethod;
  amountCents: number;
  tenderedCents?: number; // cash only
}

export const maxPaymentLines = 5;

// The largest banknote: the server refuses cash received that leaves more
// change than this, so the dialog never shows such a change.
export const maxChangeCents = 100_000;

export interface PaymentCheck {
  paidCents: number; // what the lines add up to
  missingCents: number; // still to cover
  changeCents: number; // cash to hand back
  error?: string;
  cashRefused?: boolean; // the cash received leaves more change than a banknote
}

export function checkPayments(
  lines: PaymentLine[],
  totalCents: number,
  account: { walletCents: number; creditAllowed: boolean } | undefined,
): PaymentCheck {
  const paidCents = lines.reduce((s, l) => s + l.amountCents, 0);
  const cash = lines.find((l) => l.method === 'cash');
  const changeCents = cash?.tenderedCents ? Math.max(0, cash.tenderedCents - cash.amountCents) : 0;
  const result: PaymentCheck = { paidCents, missingCents: Math.max(0, totalCents - paidCents), changeCents };
  const methods = new Set(lines.map((l) => l.method));
  if (methods.size !== lines.length) return { ...result, error: 'Cada método de pago va una sola vez.' };
  if (lines.length > maxPaymentLines) return { ...result, error: 'Se permiten hasta cinco líneas de pago.' };
  if (lines.some((l) => l.amountCents < 0)) return { ...result, error: 'Los importes no pueden ser negativos.' };
  if (cash?.tenderedCents && cash.tenderedCents < cash.amountCents) {
    return { ...result, error: 'El efectivo recibido no cubre su parte.' };
  }
  const tooMuch = cash?.tenderedCents ? changeRefusal(BigInt(cash.tenderedCents), BigInt(cash.amountCents)) : undefined;
  if (tooMuch) return { ...result, changeCents: 0, error: tooMuch, cashRefused: true };
  if ((methods.has('wallet') || methods.has('credit')) && !account) {
    return { ...result, error: 'Elige el cliente para usar su saldo o su crédito.' };
  }
  const wallet = lines.find((l) => l.method === 'wallet');
  if (wallet && account && wallet.amountCents > account.walletCents) {
    return { ...result, error: 'El saldo a favor del cliente no alcanza.' };
  }
  if (methods.has('credit') && account && !account.creditAllowed) {
    return { ...result, error: 'El cliente no tiene crédito.' };
  }
  if (paidCents > totalCents) return { ...result, error: 'Los pagos pasan del total.' };
  if (paidCents < totalCents) return { ...result, error: 'Falta cubrir el total.' };
  return result;
}

// Why cash handed over is refused for leaving more change than a banknote,
// as the server says it; exact for any figure typed, however long.
export function changeRefusal(tenderedCents: bigint, dueCents: bigint): string | undefined {
  const change = tenderedCents - dueCents;
  if (tenderedCents <= 0n || change <= BigInt(maxChangeCents)) return undefined;
  return `El efectivo recibido (${formatMoney(tenderedCents)}) deja un cambio de ${formatMoney(change)}, más que un billete de ${formatMoney(maxChangeCents)}: revisa lo recibido.`;
}

// The first line takes whatever the others leave of the total.
export function rebalance(lines: PaymentLine[], totalCents: number): PaymentLine[] {
  if (lines.length === 0) return lines;
  const others = lines.slice(1).reduce((s, l) => s + l.amountCents, 0);
  return [{ ...lines[0], amountCents: Math.max(0, totalCents - others) }, ...lines.slice(1)];
}

export function paymentInputs(lines: PaymentLine[]): PaymentInput[] {
  return lines
    .filter((l) => l.amountCents > 0)
    .map((l) =>
      l.method === 'cash' && l.tenderedCents
        ? { method: l.method, amountCents: l.amountCents, tenderedCents: l.tenderedCents }
        : { method: l.method, amountCents: l.amountCents },
    );
}

// A payment line as typed: its amount (lines after the first) and, in cash,
// what was handed over.
export interface TypedPayment {
  method: PaymentMethod;
  text: string;
  tendered: string;
}

export interface PaymentReading {
  payment: PaymentLine[];
  check: PaymentCheck;
  // What each line's fields say is wrong with what was typed in them; true
  // marks a field whose reason is told under the lines.
  errors: { amount?: string; tendered?: string | true }[];
  // Nothing on screen is unreadable or refused: the sale may be sent.
  ready: boolean;
}

// The typed lines read into payments and checked against the total. A field
// that cannot be read is never taken as empty: it holds the sale back until
// it is corrected.
export function readPayments(
  rows: TypedPayment[],
  totalCents: number,
  account: { walletCents: number; creditAllowed: boolean } | undefined,
): PaymentReading {
  const read = rows.map((r, i) => ({
    amount: i === 0 ? {} : readAmount(r.text),
    tendered: r.method === 'cash' ? readMoney(r.tendered) : {},
  }));
  const errors: PaymentReading['errors'] = read.map(({ amount, tendered }) => ({
    amount: amount.error,
    tendered:
      tendered.error ??
      (tendered.cents !== undefined && tendered.cents < 0n ? 'El efectivo recibido no puede ser negativo.' : undefined),
  }));
  const payment = rebalance(
    rows.map((r, i) => ({
      method: r.method,
      amountCents: read[i].amount.cents ?? 0,
      tenderedCents: r.method === 'cash' ? centsWithin(read[i].tendered.cents) : undefined,
    })),
    totalCents,
  );
  let check = checkPayments(payment, totalCents, account);
  // Cash typed past what adds up exactly (a code scanned into it) still
  // leaves more change than a banknote, and says so.
  const cash = payment.findIndex((l) => l.method === 'cash');
  const long = cash >= 0 ? read[cash].tendered.cents : undefined;
  if (long !== undefined && centsWithin(long) === undefined) {
    const error = changeRefusal(long, BigInt(payment[cash].amountCents));
    if (error) check = { ...check, changeCents: 0, error, cashRefused: true };
  }
  if (check.cashRefused) errors[cash].tendered ??= true;
  const ready = !check.error && errors.every((e) => !e.amount && !e.tendered);
  return { payment, check, errors, ready };
}
