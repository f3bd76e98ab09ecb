import type { HistoryPeriod } from '../../api/reports';
import type { Sale } from '../../api/sales';
import { addDays, dayText, daysInMonth, isoWeekStart } from '../../format/periods';

const months = [
  'enero',
  'febrero',
  'marzo',
  'abril',
  'mayo',
  'junio',
  'julio',
  'agosto',
  'septiembre',
  'octubre',
  'noviembre',
  'diciembre',
];

// "14 de diciembre de 2026", "Semana 51 de 2026 (14 al 20 dic)", "Diciembre de 2026".
export function periodTitle(p: HistoryPeriod): string {
  if (p.kind === 'day') return `${p.day} de ${months[p.month - 1]} de ${p.year}`;
  if (p.kind === 'month') return `${months[p.month - 1].replace(/^./, (c) => c.toUpperCase())} de ${p.year}`;
  const start = isoWeekStart(p.year, p.week);
  const end = addDays(start, 6);
  const short = (m: number) => months[m - 1].slice(0, 3);
  const range =
    start.month === end.month
      ? `${start.day} al ${end.day} ${short(end.month)}`
      : `${start.day} ${short(start.month)} al ${end.day} ${short(end.month)}`;
  return `Semana ${p.week} de ${p.year} (${range})`;
}

// The first and last day of a period, as the exports read them.
export function periodDays(p: HistoryPeriod): { from: string; to: string } {
  if (p.kind === 'day') return { from: dayText(p), to: dayText(p) };
  if (p.kind === 'month') {
    return { from: dayText({ ...p, day: 1 }), to: dayText({ ...p, day: daysInMonth(p.year, p.month) }) };
  }
  const start = isoWeekStart(p.year, p.week);
  return { from: dayText(start), to: dayText(addDays(start, 6)) };
}

// What a sale still brings in after its returns.
export function saleNetCents(s: Sale): number {
  return s.totalCents - s.items.reduce((sum, i) => sum + (i.returnedCents ?? 0), 0);
}

// The hour of the day (0..23) of a moment in the store's time zone.
export function hourOf(ms: number, timeZone?: string): number {
  const options: Intl.DateTimeFormatOptions = { hour: 'numeric', hourCycle: 'h23' };
  let f: Intl.DateTimeFormat;
  try {
    f = new Intl.DateTimeFormat('en-US', { ...options, timeZone: timeZone || undefined });
  } catch {
    f = new Intl.DateTimeFormat('en-US', options); // an unknown zone: the browser's own
  }
  return Number(f.formatToParts(ms).find((p) => p.type === 'hour')?.value ?? 0) % 24;
}
