// Money (whole cents) and quantities (thousandths of the product's unit)
// written exactly as the server writes them on receipts and reports.

function grouped(whole: bigint): string {
  return whole.toString().replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

function magnitude(v: number | bigint): bigint {
  const b = BigInt(v);
  return b < 0n ? -b : b;
}

// "$1,234.56", "-$0.05".
export function formatMoney(cents: number | bigint): string {
  const abs = magnitude(cents);
  const frac = (abs % 100n).toString().padStart(2, '0');
  return `${cents < 0 ? '-' : ''}$${grouped(abs / 100n)}.${frac}`;
}

// "2 pz", "1.500 kg", "0.25 l", "-3 pz"; "kg" always keeps three decimals.
export function formatQty(milli: number | bigint, unit: string): string {
  const abs = magnitude(milli);
  let digits = (abs % 1000n).toString().padStart(3, '0');
  if (unit !== 'kg') digits = digits.replace(/0+$/, '');
  const number = `${milli < 0 ? '-' : ''}${abs / 1000n}${digits ? `.${digits}` : ''}`;
  return `${number} ${unitLabel(unit)}`;
}

// How a unit is written after a quantity: "pz" for pieces.
export function unitLabel(unit: string): string {
  return unit === 'piece' || unit === '' ? 'pz' : unit;
}

// Whether quantities of the unit may hold fractions.
export function isBulk(unit: string): boolean {
  return unit === 'kg' || unit === 'l';
}

// Reads what a person typed as an amount of money: "12", "12.5", "$1,234.56".
// Undefined when it is not one, has more than two decimals, or is too large
// to add up exactly.
export function parseMoney(text: string): number | undefined {
  return centsWithin(readMoney(text).cents);
}

// Cents as a number when they lie within ±`max` (by default, what a number
// holds exactly); undefined otherwise.
export function centsWithin(cents: bigint | undefined, max = BigInt(Number.MAX_SAFE_INTEGER)): number | undefined {
  return cents !== undefined && cents >= -max && cents <= max ? Number(cents) : undefined;
}

export interface MoneyReading {
  cents?: bigint; // absent when empty or wrong; exact however many digits were typed
  error?: string; // why the text is not an amount
}

// Reads a typed amount with the rules of quantities: the point marks the
// cents and the comma only groups thousands ("0,50" is refused, not read as
// 50 pesos). Every digit is kept, so a scanned code typed into an amount is
// seen for the huge figure it is.
export function readMoney(text: string): MoneyReading {
  const t = text.trim().replace(/^\$\s*/, '');
  if (t === '') return {};
  const comma = commaError(t, (example) => {
    const read = readMoney(example);
    return read.cents === undefined ? undefined : moneyText(read.cents);
  });
  if (comma) return { error: comma };
  const m = /^(-?)(\d*)(?:\.(\d*))?$/.exec(t.replace(/,/g, ''));
  if (!m || (m[2] === '' && (m[3] ?? '') === '')) return { error: 'Escribe un importe, por ejemplo 120.50' };
  if ((m[3] ?? '').length > 2) return { error: 'Un importe lleva a lo más dos decimales.' };
  const cents = BigInt(m[2] || '0') * 100n + BigInt((m[3] ?? '').padEnd(2, '0'));
  return { cents: m[1] ? -cents : cents };
}

// The largest amount the server takes anywhere: a price, a payment, cash in
// or out, a count of the drawer.
const maxAmountCents = 10_000_000_000n;

// Reads a typed amount the server would take: its cents, or why it is none
// (a code scanned into it is far past the largest).
export function readAmount(text: string): { cents?: number; error?: string } {
  const read = readMoney(text);
  if (read.cents === undefined) return { error: read.error };
  const cents = centsWithin(read.cents, maxAmountCents);
  return cents === undefined
    ? { error: `El importe es demasiado grande: el máximo es ${formatMoney(maxAmountCents)}.` }
    : { cents };
}

// "1234.50" for 123450 cents: the text a person would type.
function moneyText(cents: bigint): string {
  const abs = cents < 0n ? -cents : cents;
  return `${cents < 0n ? '-' : ''}${abs / 100n}.${(abs % 100n).toString().padStart(2, '0')}`;
}

// Why a number written with a comma is refused, or undefined when its
// commas only group thousands ("1,000.5"). A comma that does not group
// three digits ("1,5"), or follows a leading 0 ("0,250", which no one writes
// for 250), is refused rather than guessed at. The example is the number
// written with a decimal point, when that reads ("1.000,5" gives 1000.5).
function commaError(t: string, valid: (example: string) => string | undefined): string | undefined {
  if (!t.includes(',') || /^-?[1-9]\d{0,2}(,\d{3})+(\.\d*)?$/.test(t)) return undefined;
  const last = t.lastIndexOf(',');
  const head = t.slice(0, last);
  // One comma after the digits, or after points that group them, marks the decimals.
  const decimal = last > t.lastIndexOf('.') && !head.includes(',');
  const example = decimal ? valid(`${head.replace(/\./g, '')}.${t.slice(last + 1)}`) : undefined;
  return `Usa punto para los decimales${example ? ` (por ejemplo ${example})` : ''}; la coma solo separa miles, como en 1,000.`;
}

export interface QtyReading {
  milli?: number; // thousandths of the unit; absent when empty or wrong
  error?: string; // why the text is not a quantity
}

// Reads a typed quantity into thousandths, as a Mexican shop writes
// numbers: the point is the decimal mark ("1.500" kg is a kilo and a half)
// and the comma only groups thousands ("1,000" is a thousand).
export function readQty(text: string): QtyReading {
  const t = text.trim();
  if (t === '') return {};
  const comma = commaError(t, (example) => (readQty(example).milli === undefined ? undefined : example));
  if (comma) return { error: comma };
  const plain = t.replace(/,/g, '');
  const m = /^(-?)(\d*)(?:\.(\d*))?$/.exec(plain);
  if (!m || (m[2] === '' && (m[3] ?? '') === '')) return { error: 'Escribe una cantidad, por ejemplo 2 o 1.250.' };
  if ((m[3] ?? '').length > 3) return { error: 'Una cantidad lleva a lo más tres decimales.' };
  const milli = parseScaled(plain, 3);
  return milli === undefined ? { error: 'La cantidad es demasiado grande.' } : { milli };
}

// The quantity typed, or undefined when there is none or it is not one.
export function parseQty(text: string): number | undefined {
  return readQty(text).milli;
}

function parseScaled(text: string, decimals: number): number | undefined {
  const clean = text.trim().replace(/,(?=\d{3}(\D|$))/g, '');
  const m = /^(-?)(\d*)(?:\.(\d*))?$/.exec(clean);
  if (!m || (m[2] === '' && (m[3] ?? '') === '')) return undefined;
  const frac = m[3] ?? '';
  if (frac.length > decimals) return undefined;
  const value = Number(m[2] || '0') * 10 ** decimals + Number(frac.padEnd(decimals, '0') || '0');
  if (!Number.isSafeInteger(value)) return undefined;
  return m[1] ? -value : value;
}
