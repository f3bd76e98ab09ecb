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
// Undefined when it is not one, or has more than two decimals.
export function parseMoney(text: string): number | undefined {
  return parseScaled(text.replace(/^\s*\$/, ''), 2);
}

export interface QtyReading {
  milli?: number; // thousandths of the unit; absent when empty or wrong
  error?: string; // why the text is not a quantity
}

// Reads a typed quantity into thousandths, as a Mexican shop writes
// numbers: the point is the decimal mark ("1.500" kg is a kilo and a half)
// and the comma only groups thousands ("1,000" is a thousand). A comma that
// does not group three digits ("1,5"), or follows a leading 0 ("0,250",
// which no one writes for 250), is refused rather than guessed at.
export function readQty(text: string): QtyReading {
  const t = text.trim();
  if (t === '') return {};
  if (t.includes(',') && !/^-?[1-9]\d{0,2}(,\d{3})+(\.\d*)?$/.test(t)) {
    return {
      error: `Usa punto para los decimales (por ejemplo ${t.replace(/,/g, '.')}); la coma solo separa miles, como en 1,000.`,
    };
  }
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
