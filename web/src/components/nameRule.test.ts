import { describe, expect, it } from 'vitest';
import cases from './nameCases.json';
import { nameFault, withoutFaults, type TextKind } from './nameRule';

describe('the name rule', () => {
  const family = 'Familia \u{1F468}\u200D\u{1F469}\u200D\u{1F467}';
  it.each([
    ['Ñandú & Cía. ☕ 👍🏽', undefined, undefined, 'Ñandú & Cía. ☕ 👍🏽'],
    ['Jose\u0301', undefined, undefined, 'Jose\u0301'],
    ['jefa\u200B', 'invisible', 'invisible', 'jefa'],
    ['je\u034Ffa\uFE00\u{E0061}', 'invisible', 'invisible', 'jefa'],
    ['\u3164jefa\u2800', 'invisible', 'invisible', 'jefa'],
    ['abc\u202Edcba', 'invisible', 'invisible', 'abcdcba'],
    ['jefa\u00A0uno\u3000', 'space', 'space', 'jefa uno '],
    ['uno\ndos\u2028', 'control', 'control', 'unodos'],
    [family, undefined, 'invisible', family],
    ['Amor \u2764\uFE0F', undefined, 'invisible', 'Amor \u2764\uFE0F'],
    ['Chef \u{1F468}\u200D\u{1F355}', 'invisible', 'invisible', 'Chef \u{1F468}\u{1F355}'],
    ['Caf\u00E9\uFE0F', 'invisible', 'invisible', 'Caf\u00E9'],
    ['\u{1F469}\u200D\u2695', undefined, 'invisible', '\u{1F469}\u200D\u2695'],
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
