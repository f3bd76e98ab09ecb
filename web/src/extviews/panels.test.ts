import { describe, expect, it } from 'vitest';
import { leaving, noPanels, panels, type Panels } from './panels';

const run = (...steps: [string, string, boolean?][]): Panels =>
  steps.reduce<Panels>(
    (p, [type, key, resident]) =>
      panels(p, type === 'show' ? { type, key, resident: resident ?? false } : { type: 'close', key }),
    noPanels,
  );
const keys = (p: Panels) => p.kept.map((k) => k.key);

describe('command panels', () => {
  it('keeps a resident panel loaded and hidden after closing, and shows that same one again', () => {
    const closed = run(['show', 'ext:a:notas', true], ['close', 'ext:a:notas']);
    expect(closed).toEqual({ shown: null, kept: [{ key: 'ext:a:notas', resident: true }] });
    const again = panels(closed, { type: 'show', key: 'ext:a:notas', resident: true });
    expect(again.shown).toBe('ext:a:notas');
    expect(again.kept).toHaveLength(1);
  });

  it('unloads a panel that is not resident when it closes or another takes its place', () => {
    expect(run(['show', 'ext:a:uno'], ['close', 'ext:a:uno'])).toEqual(noPanels);
    const replaced = run(['show', 'ext:a:uno'], ['show', 'ext:b:dos', true]);
    expect(replaced.shown).toBe('ext:b:dos');
    expect(keys(replaced)).toEqual(['ext:b:dos']);
  });

  it('shows one panel at a time and hides a resident one behind the next', () => {
    const p = run(['show', 'ext:a:notas', true], ['show', 'ext:b:dos'], ['show', 'ext:c:tres']);
    expect(p.shown).toBe('ext:c:tres');
    expect(keys(p)).toEqual(['ext:a:notas', 'ext:c:tres']);
  });

  it('ignores closing a panel that is not shown', () => {
    const p = run(['show', 'ext:a:notas', true], ['show', 'ext:b:dos']);
    expect(panels(p, { type: 'close', key: 'ext:a:notas' })).toBe(p);
  });

  it('names the panel to warn before it goes: the shown one, not resident, when another or none follows', () => {
    const plain = run(['show', 'ext:a:uno']);
    const resident = run(['show', 'ext:a:notas', true]);
    expect([
      leaving(plain, 'ext:b:dos'),
      leaving(plain, null),
      leaving(plain, 'ext:a:uno'),
      leaving(resident, null),
      leaving(noPanels, 'ext:a:uno'),
    ]).toEqual(['ext:a:uno', 'ext:a:uno', null, null, null]);
  });
});
