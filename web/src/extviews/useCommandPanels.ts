import { useReducer, useRef } from 'react';
import type { CheckoutCommand } from '../api/extensionViews';
import { useLatest } from '../components/useLatest';
import { commandKey } from './commandSale';
import type { ViewHost } from './host';
import { leaving, noPanels, panels } from './panels';

// The commands' panels beside the sale, with the hosts of their views so the
// one that goes can be told first.
export function useCommandPanels() {
  const [panel, setPanel] = useReducer(panels, noPanels);
  const hosts = useRef(new Map<string, ViewHost>());
  const panelRef = useLatest(panel);

  // The panel leaving the side is told first, unless it stays loaded.
  async function warnLeaving(next: string | null) {
    const gone = leaving(panelRef.current, next);
    if (gone) await hosts.current.get(gone)?.closing();
  }
  async function show(c: CheckoutCommand) {
    const key = commandKey(c);
    await warnLeaving(key);
    setPanel({ type: 'show', key, resident: c.resident });
  }
  // A view that closes itself needs no warning; one the person closes gets it.
  async function close(key: string, warn: boolean) {
    if (panelRef.current.shown !== key) return;
    if (warn) await warnLeaving(null);
    setPanel({ type: 'close', key });
  }
  const hostOf = (key: string) => (h: ViewHost | null) => (h ? hosts.current.set(key, h) : hosts.current.delete(key));

  return { panel, show, close, hostOf };
}
