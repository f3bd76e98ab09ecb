import { describe, expect, it } from 'vitest';
import { nameFault, withoutFaults } from './nameRule';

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
  ])('%j: %s, as a user name %s', (text, fault, userNameFault, fixed) => {
    expect(nameFault(text)).toBe(fault);
    expect(nameFault(text, { userName: true })).toBe(userNameFault);
    expect(withoutFaults(text)).toBe(fixed);
    expect(nameFault(withoutFaults(text))).toBeUndefined();
    expect(nameFault(withoutFaults(text, { userName: true }), { userName: true })).toBeUndefined();
  });
});
