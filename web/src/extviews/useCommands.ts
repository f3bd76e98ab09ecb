import { notifications } from '@mantine/notifications';
import { useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { extensionKeys, viewsApi, type CheckoutCommand } from '../api/extensionViews';
import { messageOf } from '../components/Problem';
import { useLatest } from '../components/useLatest';
import { applyToSale, commandKey, type CommandBarProps } from './commandSale';
import { saleOf, type SaleState } from './saleOps';
import { useCommandPanels } from './useCommandPanels';

// What a command's view may set on its button.
export interface CommandMark {
  badge?: string | null;
  enabled?: boolean;
}

// One empty list while the commands load, so what depends on it stays put.
const noCommands: CheckoutCommand[] = [];

// A function command runs against the sale; what it answers is told, and the
// operations it returns change the sale, all or none.
async function runFunction(c: CheckoutCommand, sale: () => SaleState, props: CommandBarProps) {
  try {
    const { output } = await viewsApi.runCommand(c.extensionId, c.id, null, saleOf(sale()));
    const out =
      typeof output === 'object' && output !== null && !Array.isArray(output)
        ? (output as Record<string, unknown>)
        : {};
    if (out.opsDenied === true) {
      notifications.show({ color: 'orange', message: `«${c.label}» no tiene permiso para cambiar la venta.` });
    } else if (Array.isArray(out.ops)) {
      const r = await applyToSale(sale, props, out.ops, { extension: c.extensionId, command: c.id });
      if (!r.ok) {
        const index = r.index ?? 0;
        notifications.show({
          color: 'red',
          message: `«${c.label}»: la operación ${index + 1} falló: ${r.message} No se cambió la venta.`,
        });
        return;
      }
    }
    if (typeof out.message === 'string' && out.message.trim()) notifications.show({ message: out.message });
  } catch (err) {
    notifications.show({ color: 'red', message: messageOf(err) });
  }
}

// The extensions' commands at the counter, the menu that places them, and
// running one by its button or the till's key: one function at a time, a
// view in its window or panel.
export function useCommands(props: CommandBarProps) {
  const commands = useQuery({
    queryKey: extensionKeys.checkoutCommands,
    queryFn: viewsApi.commands,
    staleTime: 60_000,
  });
  const menu = useQuery({
    queryKey: extensionKeys.checkoutMenu,
    queryFn: viewsApi.checkoutMenu,
    staleTime: 60_000,
  });
  const [running, setRunning] = useState<string | null>(null);
  const [open, setOpen] = useState<CheckoutCommand | null>(null);
  const panels = useCommandPanels();
  const [marks, setMarks] = useState<Record<string, CommandMark>>({});
  const latest = useLatest(props);
  const sale = (): SaleState => ({ lines: latest.current.lines, customer: latest.current.customer });
  const list = commands.data ?? noCommands;

  async function run(c: CheckoutCommand) {
    const key = commandKey(c);
    if (marks[key]?.enabled === false || running) return;
    if (c.kind === 'view') {
      if (c.display === 'panel') await panels.show(c);
      else setOpen(c);
      return;
    }
    setRunning(key);
    try {
      await runFunction(c, sale, latest.current);
    } finally {
      setRunning(null);
    }
  }
  const runRef = useLatest(run);

  useEffect(() => {
    const { register } = latest.current;
    register((action) => {
      const c = list.find((x) => commandKey(x) === action);
      if (!c) return false;
      void runRef.current(c);
      return true;
    });
    return () => register(null);
  }, [list, latest, runRef]);

  useEffect(() => {
    latest.current.onWindow(open !== null);
  }, [open, latest]);

  const markOf = (key: string) => (m: CommandMark) => setMarks((all) => ({ ...all, [key]: { ...all[key], ...m } }));

  return {
    list,
    menu: menu.data?.items ?? [],
    running,
    marks,
    markOf,
    run,
    open,
    closeWindow: () => setOpen(null),
    panels,
    sale,
  };
}
