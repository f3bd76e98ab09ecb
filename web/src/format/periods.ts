// Calendar arithmetic of the history and reports: days "2006-01-02", ISO
// weeks (Monday first; week 1 holds January 4) and months, all as plain
// calendar values with no time zone of their own.

export interface Day {
  year: number;
  month: number; // 1..12
  day: number;
}

function utc(d: Day): Date {
  return new Date(Date.UTC(d.year, d.month - 1, d.day));
}

function fromUtc(t: Date): Day {
  return { year: t.getUTCFullYear(), month: t.getUTCMonth() + 1, day: t.getUTCDate() };
}

export function parseDay(text: string): Day | undefined {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return undefined;
  const d = { year: Number(m[1]), month: Number(m[2]), day: Number(m[3]) };
  const back = fromUtc(utc(d));
  return back.year === d.year && back.month === d.month && back.day === d.day ? d : undefined;
}

export function dayText(d: Day): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${String(d.year).padStart(4, '0')}-${two(d.month)}-${two(d.day)}`;
}

export function addDays(d: Day, n: number): Day {
  const t = utc(d);
  t.setUTCDate(t.getUTCDate() + n);
  return fromUtc(t);
}

export function addMonths(year: number, month: number, n: number): { year: number; month: number } {
  const index = year * 12 + (month - 1) + n;
  return { year: Math.floor(index / 12), month: (index % 12) + 1 };
}

export function daysInMonth(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

// Monday 1 .. Sunday 7.
function isoWeekday(d: Day): number {
  return utc(d).getUTCDay() || 7;
}

// The ISO year and week a day belongs to.
export function isoWeekOf(d: Day): { year: number; week: number } {
  const thursday = addDays(d, 4 - isoWeekday(d)); // the week's Thursday decides its year
  const jan1 = utc({ year: thursday.year, month: 1, day: 1 });
  const week = Math.floor((utc(thursday).getTime() - jan1.getTime()) / 86_400_000 / 7) + 1;
  return { year: thursday.year, week };
}

// The Monday of an ISO week.
export function isoWeekStart(year: number, week: number): Day {
  const jan4 = { year, month: 1, day: 4 };
  return addDays(jan4, 1 - isoWeekday(jan4) + (week - 1) * 7);
}

export function isoWeeksIn(year: number): number {
  return isoWeekOf({ year, month: 12, day: 28 }).week; // Dec 28 always lies in the last week
}

export function addWeeks(year: number, week: number, n: number): { year: number; week: number } {
  return isoWeekOf(addDays(isoWeekStart(year, week), n * 7));
}
