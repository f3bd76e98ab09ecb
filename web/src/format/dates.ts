// Dates and times in the store's own time zone.

function formatter(options: Intl.DateTimeFormatOptions, timeZone?: string): Intl.DateTimeFormat {
  try {
    return new Intl.DateTimeFormat('es-MX', { ...options, timeZone: timeZone || undefined });
  } catch {
    return new Intl.DateTimeFormat('es-MX', options); // an unknown zone: the browser's own
  }
}

export function formatDateTime(ms: number, timeZone?: string): string {
  return formatter({ dateStyle: 'short', timeStyle: 'short' }, timeZone).format(ms);
}

export function formatDate(ms: number, timeZone?: string): string {
  return formatter({ dateStyle: 'short' }, timeZone).format(ms);
}

export function formatTime(ms: number, timeZone?: string): string {
  return formatter({ timeStyle: 'short' }, timeZone).format(ms);
}

// The calendar day of a moment, written "2006-01-02" as the API reads days.
export function dayOf(ms: number, timeZone?: string): string {
  const parts = formatter({ year: 'numeric', month: '2-digit', day: '2-digit' }, timeZone).formatToParts(ms);
  const get = (type: string) => parts.find((p) => p.type === type)?.value ?? '';
  return `${get('year')}-${get('month')}-${get('day')}`;
}
