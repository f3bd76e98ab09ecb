import { describe, expect, it } from 'vitest';
import cases from './nameCases.json';
import { nameFault, withoutFaults, type TextKind } from './nameRule';

describe('the name rule', () => {
  const family = 'Familia \u{1F468}\u200D\u{1F469}\u200D\u{1F467}';
  it.each([
    ['Ñandú & Cía. ☕ 👍🏽', undefined, 'emoji', 'Ñandú & Cía. ☕ 👍🏽'],
    ['Jose\u0301', undefined, undefined, 'Jose\u0301'],
    ['jefa\u200B', 'invisible', 'invisible', 'jefa'],
    ['je\u034Ffa\uFE00\u{E0061}', 'invisible', 'invisible', 'jefa'],
    ['\u3164jefa\u2800', 'invisible', 'invisible', 'jefa'],
    ['abc\u202Edcba', 'invisible', 'invisible', 'abcdcba'],
    ['jefa\u00A0uno\u3000', 'space', 'space', 'jefa uno '],
    ['uno\ndos\u2028', 'control', 'control', 'unodos'],
    [family, undefined, 'emoji', family],
    ['Amor \u2764\uFE0F', undefined, 'emoji', 'Amor \u2764\uFE0F'],
    ['Chef \u{1F468}\u200D\u{1F355}', 'invisible', 'emoji', 'Chef \u{1F468}\u{1F355}'],
    ['Caf\u00E9\uFE0F', 'invisible', 'invisible', 'Caf\u00E9'],
    ['Caf\u00E9\u2615\uFE0F', undefined, 'emoji', 'Caf\u00E9\u2615\uFE0F'],
    ['\u{1F469}\u200D\u2695', undefined, 'emoji', '\u{1F469}\u200D\u2695'],
    ['\u5C71\u7530\u3000\u592A\u90CE', undefined, undefined, '\u5C71\u7530\u3000\u592A\u90CE'],
    ['\u845B\u{E0100}', undefined, undefined, '\u845B\u{E0100}'],
    ['\u09B0\u200D\u09CD\u09AF\u09BE\u09AC', undefined, undefined, '\u09B0\u200D\u09CD\u09AF\u09BE\u09AC'],
    ['\u200C\u062D\u0633\u0646 a\u{E0100}', 'invisible', 'invisible', '\u062D\u0633\u0646 a'],
    ['caja\uE000\uFFF9', 'unassigned', 'unassigned', 'caja'],
  ])('%j: %s, as a user name %s', (text, fault, userNameFault, fixed) => {
    expect(nameFault(text)).toBe(fault);
    expect(nameFault(text, 'userName')).toBe(userNameFault);
    expect(withoutFaults(text)).toBe(fixed);
    expect(nameFault(withoutFaults(text))).toBeUndefined();
    expect(nameFault(withoutFaults(text, 'userName'), 'userName')).toBeUndefined();
  });

  it('removes what a joiner no longer joins once the mark between them goes', () => {
    // With the zero-width space gone the joiner follows the virama again.
    expect(withoutFaults('\u0915\u094D\u200B\u200D\u0937')).toBe('\u0915\u094D\u200D\u0937');
    expect(withoutFaults('a\u200B\u200Db')).toBe('ab');
  });

  it('takes emoji out of a user name whole, a sequence at a time', () => {
    expect(withoutFaults(`caja \u2764\uFE0F ${family} \u{1F44D}\u{1F3FD}`, 'userName')).toBe('caja  Familia  ');
    expect(withoutFaults('caja \u2764\uFE0E #\u20E3', 'userName')).toBe('caja \u2764 #');
  });
});

describe('the table of names the server runs too', () => {
  const kinds: [TextKind, 'asName' | 'asUserName' | 'asText'][] = [
    ['name', 'asName'],
    ['userName', 'asUserName'],
    ['text', 'asText'],
  ];
  it.each(cases.map((c) => [c.note, c] as const))('%s', (_, c) => {
    const text = c.repeats ? c.repeats.map((p) => p.text.repeat(p.times)).join('') : (c.text ?? '');
    for (const [kind, key] of kinds) {
      expect([kind, nameFault(text, kind) ?? '']).toEqual([kind, c[key]]);
      const fixed = nameFault(withoutFaults(text, kind), kind) ?? '';
      expect(['chars', 'bytes', ''].includes(fixed)).toBe(true);
    }
  });
});
