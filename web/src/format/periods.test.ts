import { describe, expect, it } from 'vitest';
import { addMonths, addWeeks, dayText, isoWeekOf, isoWeekStart, isoWeeksIn, parseDay } from './periods';

describe('ISO weeks', () => {
  it.each([
    ['2024-12-30', 2025, 1], // a Monday in December opens week 1 of the next year
    ['2021-01-03', 2020, 53], // a Sunday in January closes the last week of the year before
    ['2026-01-04', 2026, 1], // January 4 always lies in week 1
    ['2026-12-14', 2026, 51],
    ['2020-12-31', 2020, 53],
  ])('%s lies in week %i-%i', (text, year, week) => {
    expect(isoWeekOf(parseDay(text)!)).toEqual({ year, week });
  });

  it('knows 52- and 53-week years and steps across them', () => {
    expect([2020, 2021, 2026].map(isoWeeksIn)).toEqual([53, 52, 53]);
    expect(dayText(isoWeekStart(2025, 1))).toBe('2024-12-30');
    expect(addWeeks(2020, 53, 1)).toEqual({ year: 2021, week: 1 });
    expect(addWeeks(2021, 1, -1)).toEqual({ year: 2020, week: 53 });
  });
});

describe('days and months', () => {
  it('refuses days that are not in the calendar', () => {
    expect(parseDay('2024-02-30')).toBeUndefined();
    expect(parseDay('2024-2-3')).toBeUndefined();
    expect(parseDay('2024-02-29')).toEqual({ year: 2024, month: 2, day: 29 });
  });

  it('steps months across years both ways', () => {
    expect(addMonths(2026, 12, 1)).toEqual({ year: 2027, month: 1 });
    expect(addMonths(2026, 1, -1)).toEqual({ year: 2025, month: 12 });
    expect(addMonths(2026, 3, -14)).toEqual({ year: 2025, month: 1 });
  });
});
