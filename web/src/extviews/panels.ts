// The command panels beside the sale: one shown at a time; a resident one
// stays loaded, hidden, when closed or when another takes its place, so its
// next use finds it as it was left.
export interface KeptPanel {
  key: string;
  resident: boolean;
}

export interface Panels {
  shown: string | null;
  kept: KeptPanel[];
}

export type PanelAction = { type: 'show'; key: string; resident: boolean } | { type: 'close'; key: string };

export const noPanels: Panels = { shown: null, kept: [] };

// Drops the shown panel unless it is resident.
function leave(p: Panels): KeptPanel[] {
  return p.kept.filter((k) => k.key !== p.shown || k.resident);
}

export function panels(p: Panels, a: PanelAction): Panels {
  if (a.type === 'show') {
    if (p.shown === a.key) return p;
    const kept = leave(p);
    return {
      shown: a.key,
      kept: kept.some((k) => k.key === a.key) ? kept : [...kept, { key: a.key, resident: a.resident }],
    };
  }
  if (p.shown !== a.key) return p;
  return { shown: null, kept: leave(p) };
}

// The shown panel that must be told it is closing before it goes (a resident one only hides).
export function leaving(p: Panels, next: string | null): string | null {
  if (p.shown === null || p.shown === next) return null;
  return p.kept.find((k) => k.key === p.shown && !k.resident)?.key ?? null;
}
