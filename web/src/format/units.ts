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

// Reads a typed quantity into thousandths: "1", "0.250", "1,5".
export function parseQty(text: string): number | undefined {
  return parseScaled(text.replace(',', '.'), 3);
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
