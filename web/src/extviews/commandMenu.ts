import type { CheckoutCommand, MenuNode } from '../api/extensionViews';
import { commandKey } from './commandSale';

export type Placed =
  | { kind: 'command'; command: CheckoutCommand }
  | { kind: 'menu'; node: MenuNode; entries: { id: string; command: CheckoutCommand }[] };

// The menu's order and grouping; commands it leaves out follow at the end.
// An entry whose command is not offered is left out.
export function arrange(items: MenuNode[], list: CheckoutCommand[]): { placed: Placed[]; rest: CheckoutCommand[] } {
  const byEntry = (n: MenuNode) => list.find((c) => c.extensionId === n.extensionId && c.index === n.index);
  const seen = new Set<string>();
  const place = (c: CheckoutCommand) => {
    seen.add(commandKey(c));
    return c;
  };
  const placed = items.flatMap((n): Placed[] => {
    if (n.kind === 'entry') {
      const c = byEntry(n);
      return c ? [{ kind: 'command', command: place(c) }] : [];
    }
    const entries = (n.children ?? []).flatMap((child) => {
      const c = child.kind === 'entry' ? byEntry(child) : undefined;
      return c ? [{ id: child.id, command: place(c) }] : [];
    });
    return [{ kind: 'menu', node: n, entries }];
  });
  return { placed, rest: list.filter((c) => !seen.has(commandKey(c))) };
}
