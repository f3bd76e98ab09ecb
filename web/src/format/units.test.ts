import { describe, expect, it } from 'vitest';
// The server's own table of examples, so both sides are held to the same texts.
import serverCases from '../../../src/domain/units_test.cpp?raw';
import { formatMoney, formatQty, parseMoney, parseQty, readAmount, readMoney, readQty } from './units';

function casesOf(test: string): string[][] {
  const body = serverCases.split(`TEST(Units, ${test})`)[1]?.split('TEST(')[0] ?? '';
  const rows = [...body.matchAll(/\{(-?\d+), ("[^"]*"(?:, "[^"]*")*)\}/g)];
  return rows.map((m) => [m[1], ...[...m[2].matchAll(/"([^"]*)"/g)].map((s) => s[1])]);
}

describe('formatting as the server does', () => {
  const money = casesOf('FormatMoney');
  const qty = casesOf('FormatQty');

  it('reads the server examples', () => {
    expect(money.length).toBeGreaterThan(8);
    expect(qty.length).toBeGreaterThan(10);
  });

  it.each(money)('money %s cents is %s', (cents, text) => {
    expect(formatMoney(BigInt(cents))).toBe(text);
    if (Number.isSafeInteger(Number(cents))) expect(formatMoney(Number(cents))).toBe(text);
  });

  it.each(qty)('quantity %s of %s is %s', (milli, unit, text) => {
    expect(formatQty(BigInt(milli), unit)).toBe(text);
  });

  it('keeps the extremes of 64-bit amounts exact', () => {
    expect(formatMoney(9223372036854775807n)).toBe('$92,233,720,368,547,758.07');
    expect(formatMoney(-9223372036854775808n)).toBe('-$92,233,720,368,547,758.08');
    expect(formatQty(-9223372036854775808n, 'kg')).toBe('-9223372036854775.808 kg');
  });
});

describe('reading typed amounts', () => {
  it.each([
    ['12', 1200],
    ['12.5', 1250],
    ['$1,234.56', 123456],
    [' 0.05 ', 5],
    ['.5', 50],
    ['-3', -300],
    ['', undefined],
    ['abc', undefined],
    ['1.234', undefined],
    ['1.2.3', undefined],
    ['0,50', undefined],
    ['507501000000024', undefined],
  ])('money %j is %j cents', (text, cents) => {
    expect(parseMoney(text)).toBe(cents);
  });

  // Money follows the quantities' rule for the comma, and keeps every digit.
  it.each([
    ['$ 1,234.5', 123450n, undefined],
    ['507501000000024', 50750100000002400n, undefined],
    ['50,5', undefined, '(por ejemplo 50.50)'],
    ['1,00', undefined, '(por ejemplo 1.00)'],
    ['0,500', undefined, 'punto para los decimales; la coma'],
    ['1.000,5', undefined, '(por ejemplo 1000.50)'],
    ['1,0,0', undefined, 'punto para los decimales; la coma'],
    ['20.555', undefined, 'a lo más dos decimales'],
    ['12a', undefined, 'Escribe un importe, por ejemplo 120.50'],
  ])('money %j reads as %s cents', (text, cents, error) => {
    const read = readMoney(text);
    expect(read.cents).toBe(cents);
    if (error) expect(read.error).toContain(error);
    else expect(read.error).toBeUndefined();
  });

  // What the server takes: nothing past $100,000,000.00, whose refusal says so
  // rather than some other reason the server would give.
  it.each([
    ['100000000', 10_000_000_000, undefined],
    ['-100000000', -10_000_000_000, undefined],
    ['100000000.01', undefined, 'demasiado grande: el máximo es $100,000,000.00'],
    ['7501000000024', undefined, 'demasiado grande'],
    ['50,5', undefined, '(por ejemplo 50.50)'],
    ['', undefined, undefined],
  ])('an amount %j is %j cents for the server', (text, cents, error) => {
    const read = readAmount(text);
    expect(read.cents).toBe(cents);
    if (error) expect(read.error).toContain(error);
    else expect(read.error).toBeUndefined();
  });

  // The point is the decimal mark and the comma only groups thousands.
  it.each([
    ['1', 1000, undefined],
    ['0.250', 250, undefined],
    ['1.500', 1500, undefined],
    ['1.5', 1500, undefined],
    ['.5', 500, undefined],
    ['1,000', 1000000, undefined],
    ['12,345.5', 12345500, undefined],
    ['1,000,000', 1000000000, undefined],
    ['-2', -2000, undefined],
    [' 3 ', 3000, undefined],
    ['', undefined, undefined],
    ['1,5', undefined, /punto para los decimales/],
    ['1,50', undefined, /punto para los decimales/],
    ['1,0000', undefined, /punto para los decimales/],
    [',500', undefined, /punto para los decimales/],
    ['0,250', undefined, /por ejemplo 0\.250\)/],
    ['1.000,5', undefined, /por ejemplo 1000\.5\)/],
    ['1,2,3', undefined, /decimales; la coma/],
    ['0,250,000', undefined, /punto para los decimales/],
    ['00,250', undefined, /punto para los decimales/],
    ['-0,5', undefined, /punto para los decimales/],
    ['10,250', 10250000, undefined],
    ['2.0005', undefined, /tres decimales/],
    ['1.2.3', undefined, /Escribe una cantidad/],
    ['dos', undefined, /Escribe una cantidad/],
  ])('quantity %j is %j thousandths', (text, milli, error) => {
    const read = readQty(text);
    expect(read.milli).toBe(milli);
    expect(parseQty(text)).toBe(milli);
    if (error) expect(read.error).toMatch(error);
    else expect(read.error).toBeUndefined();
  });
});
