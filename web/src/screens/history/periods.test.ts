import { describe, expect, it } from 'vitest';
import { hourOf, periodTitle } from './periods';

describe('history periods', () => {
  it('names each kind of period, a week by its days even across months', () => {
    expect(periodTitle({ kind: 'day', year: 2026, month: 12, day: 14 })).toBe('14 de diciembre de 2026');
    expect(periodTitle({ kind: 'month', year: 2026, month: 3 })).toBe('Marzo de 2026');
    expect(periodTitle({ kind: 'week', year: 2025, week: 1 })).toBe('Semana 1 de 2025 (30 dic al 5 ene)');
    expect(periodTitle({ kind: 'week', year: 2026, week: 51 })).toBe('Semana 51 de 2026 (14 al 20 dic)');
  });

  it("reads the hour on a 24-hour clock in the store's zone", () => {
    const at = Date.UTC(2026, 11, 14, 20, 37); // 14:37 in Mexico City
    expect(hourOf(at, 'America/Mexico_City')).toBe(14);
    expect(hourOf(Date.UTC(2026, 11, 14, 6, 5), 'America/Mexico_City')).toBe(0);
  });
});
