import { describe, expect, it } from 'vitest';

// Mantine's styles are imported per component, so a screen's styles load
// with it; a component whose sheet nobody imports renders unstyled.
const sources = import.meta.glob<string>(['./**/*.{ts,tsx}', '!./**/*.test.{ts,tsx}'], {
  query: '?raw',
  import: 'default',
  eager: true,
});
const sheets = import.meta.glob('../node_modules/@mantine/core/styles/*.css', { query: '?url', eager: true });
const available = new Set(Object.keys(sheets).map((p) => p.replace(/^.*\/styles\/(.*)\.css$/, '$1')));

// Components built on others whose sheets they need too.
const builtOn: Record<string, string[]> = {
  Checkbox: ['InlineInput'],
  Radio: ['InlineInput'],
  Switch: ['InlineInput'],
  SegmentedControl: ['FloatingIndicator'],
  Select: ['Combobox', 'Input', 'Popover', 'ScrollArea'],
  Combobox: ['Popover'],
  TextInput: ['Input'],
  Textarea: ['Input'],
  PasswordInput: ['Input'],
  Modal: ['ModalBase', 'Overlay', 'CloseButton'],
  Menu: ['Popover'],
};

describe('component styles', () => {
  it('imports the sheet of every Mantine component the page uses', () => {
    const imported = new Set<string>();
    const used = new Set<string>();
    for (const text of Object.values(sources)) {
      for (const m of text.matchAll(/@mantine\/core\/styles\/(\w+)\.css/g)) imported.add(m[1]);
      for (const m of text.matchAll(/import \{([^}]*)\} from '@mantine\/core'/g)) {
        for (const name of m[1].split(',').map((n) => n.trim())) {
          if (!/^[A-Z]/.test(name)) continue;
          used.add(name);
          for (const dep of builtOn[name] ?? []) used.add(dep);
        }
      }
    }
    const missing = [...used].filter((name) => available.has(name) && !imported.has(name)).sort();
    expect(missing).toEqual([]);
  });
});
