import { describe, expect, it } from 'vitest';
import { rowsOf } from './document';

describe('free document rows', () => {
  it.each([
    ['a plain line', 'Hola', [{ text: 'Hola' }]],
    ['dashes make a separator', 'a\n-----\nb', [{ text: 'a' }, { separator: true }, { text: 'b' }]],
    ['a bar makes a two-sided row', 'Total | $10.00', [{ left: 'Total', right: '$10.00' }]],
    ['stars make it bold', '**Aviso**', [{ text: 'Aviso', bold: true }]],
    [
      'an empty line inside keeps its place; trailing ones go',
      'a\r\n\r\nb\n\n',
      [{ text: 'a' }, { text: ' ' }, { text: 'b' }],
    ],
    ['a bar without spaces is text', 'a|b', [{ text: 'a|b' }]],
  ])('%s', (_, text, rows) => {
    expect(rowsOf(text)).toEqual(rows);
  });
});
