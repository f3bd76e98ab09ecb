import { describe, expect, it } from 'vitest';
import { paymentInputs, readPayments, type TypedPayment } from './payments';

const cash = (tendered: string): TypedPayment => ({ method: 'cash', text: '', tendered });
const card = (text: string): TypedPayment => ({ method: 'card', text, tendered: '' });

interface Want {
  sent?: unknown; // what goes to the server, when the sale may be sent
  change?: number;
  error?: string | RegExp; // under the lines
  field?: RegExp | true; // on the one field in error (true: marked only)
}

// A sale of $18.00.
describe('the payment lines as typed', () => {
  it.each<[string, TypedPayment[], Want]>([
    ['nothing handed over: exact cash', [cash('')], { sent: [{ method: 'cash', amountCents: 1800 }] }],
    [
      'cash with change',
      [cash('50')],
      { sent: [{ method: 'cash', amountCents: 1800, tenderedCents: 5000 }], change: 3200 },
    ],
    [
      'change of one banknote at most',
      [cash('1,018')],
      { sent: [{ method: 'cash', amountCents: 1800, tenderedCents: 101800 }], change: 100000 },
    ],
    ['a decimal comma', [cash('50,5')], { field: /por ejemplo 50\.50/ }],
    ['a comma that groups no thousands', [cash('1,00')], { field: /por ejemplo 1\.00/ }],
    ['three decimals', [cash('20.555')], { field: /dos decimales/ }],
    ['a letter', [cash('5O')], { field: /Escribe un importe/ }],
    ['less than the total', [cash('10')], { error: 'El efectivo recibido no cubre su parte.' }],
    ['a negative amount', [cash('-50')], { field: /no puede ser negativo/ }],
    [
      'change past a banknote',
      [cash('1018.01')],
      { error: /\(\$1,018\.01\) deja un cambio de \$1,000\.01, más que un billete de \$1,000\.00/, field: true },
    ],
    [
      'a code scanned into the cash, too long to add up',
      [cash('507501000000024')],
      { error: /\(\$507,501,000,000,024\.00\) deja un cambio de \$507,501,000,000,006\.00/, field: true },
    ],
    [
      'a second line by card',
      [cash('20'), card('10')],
      {
        sent: [
          { method: 'cash', amountCents: 800, tenderedCents: 2000 },
          { method: 'card', amountCents: 1000 },
        ],
        change: 1200,
      },
    ],
    ['a second line that cannot be read', [cash(''), card('10,5')], { field: /por ejemplo 10\.50/ }],
    ['a second line past any amount', [cash(''), card('7501000000024')], { field: /demasiado grande/ }],
  ])('%s', (_, rows, want) => {
    const read = readPayments(rows, 1800, undefined);
    const fields = read.errors.flatMap((e) => [e.amount, e.tendered]).filter((e) => e !== undefined);
    expect(read.ready).toBe(want.sent !== undefined);
    if (want.sent) {
      expect(paymentInputs(read.payment)).toEqual(want.sent);
      expect(read.check.changeCents).toBe(want.change ?? 0);
      expect(fields).toEqual([]);
    }
    if (want.error) expect(read.check.error).toMatch(want.error);
    if (want.field === true) expect(fields).toEqual([true]);
    else if (want.field) expect(fields).toEqual([expect.stringMatching(want.field)]);
  });
});
