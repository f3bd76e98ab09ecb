// The payment lines of a sale: up to five, one per method, adding up to the
// total; cash may be handed over in excess and gives change.
import type { PaymentInput, PaymentMethod } from '../../api/sales';
import { formatMoney } from '../../format/units';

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
  if (changeCents > maxChangeCents) {
    return {
      ...result,
      changeCents: 0,
      error: `El efectivo recibido (${formatMoney(cash?.tenderedCents ?? 0)}) deja un cambio de ${formatMoney(changeCents)}, más que un billete de ${formatMoney(maxChangeCents)}: revisa lo recibido.`,
    };
  }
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
