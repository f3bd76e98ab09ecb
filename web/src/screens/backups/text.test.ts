import { describe, expect, it } from 'vitest';
import { fileSize } from './text';

describe('backup sizes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [10 * 1024 * 1024, '10 MB'],
    [5 * 1024 ** 3, '5 GB'],
    [3 * 1024 ** 4, '3072 GB'], // no unit past gigabytes
  ])('%i bytes read %s', (bytes, text) => {
    expect(
      fileSize(bytes)
        .replace(/\u00a0/g, ' ')
        .replace(',', ''),
    ).toBe(text);
  });
});
