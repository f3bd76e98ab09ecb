// The extensions' commands at the counter: buttons placed by the checkout
// menu, the profile's "ext:<id>:<cmd>" keys, functions that change the sale
// and views in a window over the till or in a panel beside the sale.
import { Badge, Button, Group, Menu, Paper, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useQuery } from '@tanstack/react-query';
import { lazy, Suspense, useEffect, useReducer, useRef, useState, type Dispatch } from 'react';
import { catalogApi } from '../api/catalog';
import { customersApi, type Customer } from '../api/customers';
import { viewsApi, type CheckoutCommand, type MenuNode, extensionKeys } from '../api/extensionViews';
import { ApiError } from '../api/request';
import { messageOf } from '../components/Problem';
import { useLatest } from '../components/useLatest';
import type { CartAction, CartLine } from '../screens/counter/cart';
import type { Result } from './checks';
import type { ViewHost } from './host';
import { ExtIcon } from './icons';
import { leaving, noPanels, panels } from './panels';
import { applyOps, saleOf, wanted, type Lookups, type Origin, type SaleState } from './saleOps';

export interface CommandBarProps {
  lines: CartLine[];
  dispatch: Dispatch<CartAction>;
  customer: Customer | null;
  setCustomer: (c: Customer | null) => void;
  // The till runs "ext:<id>:<cmd>" keys through this, and stops listening while a window is open.
  register: (run: ((action: string) => boolean) | null) => void;
  onWindow: (open: boolean) => void;
}

const commandKey = (c: { extensionId: string; id: string }) => `ext:${c.extensionId}:${c.id}`;

async function lookups(ops: unknown[]): Promise<Lookups> {
  const { skus, customers } = wanted(ops);
  const found: Lookups = { sku: new Map(), customer: new Map() };
  await Promise.all([
    ...skus.map(async (sku) => found.sku.set(sku, await catalogApi.scan(sku))),
    ...customers.map(async (id) => {
      try {
        found.customer.set(id, await customersApi.get(id));
      } catch (err) {
        if (!(err instanceof ApiError && err.status === 404)) throw err;
      }
    }),
  ]);
  return found;
}

// Applies a command's operations to the sale, all or none.
export async function applyToSale(
  sale: () => SaleState,
  props: CommandBarProps,
  ops: unknown[],
  origin: Origin,
): Promise<Result> {
  const found = await lookups(ops);
  const r = applyOps(sale(), ops, found, origin);
  if (!r.ok) return { ok: false, code: r.code, message: r.message, index: r.index };
  props.dispatch({ type: 'replace', lines: r.state.lines });
  if (r.state.customer !== sale().customer) props.setCustomer(r.state.customer);
  return { ok: true, output: null };
}

// The window of a command's view loads with the frame host, when first opened.
// One empty list while the commands load, so what depends on it stays put.
const noCommands: CheckoutCommand[] = [];

const CommandWindow = lazy(() => import('./CommandWindow'));
const CommandPanel = lazy(() => import('./CommandWindow').then((m) => ({ default: m.CommandPanel })));

export default function CommandBar(props: CommandBarProps) {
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
  const [panel, setPanel] = useReducer(panels, noPanels);
  const panelHosts = useRef(new Map<string, ViewHost>());
  const panelRef = useLatest(panel);
  const [marks, setMarks] = useState<Record<string, { badge?: string | null; enabled?: boolean }>>({});
  const latest = useLatest(props);
  const sale = (): SaleState => ({ lines: latest.current.lines, customer: latest.current.customer });

  const list = commands.data ?? noCommands;
  const byEntry = (extensionId?: string, index?: number) =>
    list.find((c) => c.extensionId === extensionId && c.index === index);

  async function run(c: CheckoutCommand) {
    const key = commandKey(c);
    if (marks[key]?.enabled === false || running) return;
    if (c.kind === 'view') {
      if (c.display === 'panel') await showPanel(c);
      else setOpen(c);
      return;
    }
    setRunning(key);
    try {
      const { output } = await viewsApi.runCommand(c.extensionId, c.id, null, saleOf(sale()));
      const out =
        typeof output === 'object' && output !== null && !Array.isArray(output)
          ? (output as Record<string, unknown>)
          : {};
      if (out.opsDenied === true) {
        notifications.show({ color: 'orange', message: `«${c.label}» no tiene permiso para cambiar la venta.` });
      } else if (Array.isArray(out.ops)) {
        const r = await applyToSale(sale, latest.current, out.ops, { extension: c.extensionId, command: c.id });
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
    } finally {
      setRunning(null);
    }
  }
  // The panel leaving the side is told first, unless it stays loaded.
  async function warnLeaving(next: string | null) {
    const gone = leaving(panelRef.current, next);
    if (gone) await panelHosts.current.get(gone)?.closing();
  }
  async function showPanel(c: CheckoutCommand) {
    const key = commandKey(c);
    await warnLeaving(key);
    setPanel({ type: 'show', key, resident: c.resident });
  }
  // A view that closes itself needs no warning; one the person closes gets it.
  async function closePanel(key: string, warn: boolean) {
    if (panelRef.current.shown !== key) return;
    if (warn) await warnLeaving(null);
    setPanel({ type: 'close', key });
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

  if (list.length === 0) return null;

  const markOf = (key: string) => (m: { badge?: string | null; enabled?: boolean }) =>
    setMarks((all) => ({ ...all, [key]: { ...all[key], ...m } }));

  const button = (c: CheckoutCommand) => {
    const key = commandKey(c);
    const mark = marks[key] ?? {};
    return (
      <Button
        key={key}
        variant="default"
        size="compact-md"
        loading={running === key}
        disabled={mark.enabled === false}
        onClick={() => void run(c)}
        leftSection={c.icon ? <ExtIcon name={c.icon} /> : undefined}
        rightSection={mark.badge ? <Badge size="xs">{mark.badge}</Badge> : undefined}
      >
        {c.label}
      </Button>
    );
  };
  // The menu's order and grouping; commands it leaves out follow at the end.
  const placed = new Set<string>();
  const node = (n: MenuNode): React.ReactNode => {
    if (n.kind === 'entry') {
      const c = byEntry(n.extensionId, n.index);
      if (!c) return null;
      placed.add(commandKey(c));
      return button(c);
    }
    const inside = (n.children ?? []).map((child) => ({
      child,
      c: child.kind === 'entry' ? byEntry(child.extensionId, child.index) : undefined,
    }));
    inside.forEach(({ c }) => c && placed.add(commandKey(c)));
    return (
      <Menu key={n.id}>
        <Menu.Target>
          <Button variant="default" size="compact-md" leftSection={n.icon ? <ExtIcon name={n.icon} /> : undefined}>
            {n.label} ▾
          </Button>
        </Menu.Target>
        <Menu.Dropdown>
          {inside.map(({ child, c }) =>
            c ? (
              <Menu.Item
                key={child.id}
                disabled={marks[commandKey(c)]?.enabled === false}
                leftSection={c.icon ? <ExtIcon name={c.icon} /> : undefined}
                onClick={() => void run(c)}
              >
                {c.label}
              </Menu.Item>
            ) : null,
          )}
        </Menu.Dropdown>
      </Menu>
    );
  };
  const items = (menu.data?.items ?? []).map(node);
  const rest = list.filter((c) => !placed.has(commandKey(c))).map(button);

  return (
    <Paper withBorder p="xs" aria-label="Comandos de extensiones" component="section">
      <Text size="xs" c="dimmed" mb={4}>
        Extensiones
      </Text>
      <Group gap={6}>
        {items}
        {rest}
      </Group>
      {open && (
        <Suspense fallback={null}>
          <CommandWindow
            command={open}
            sale={sale}
            props={props}
            onMark={markOf(commandKey(open))}
            onClose={() => setOpen(null)}
          />
        </Suspense>
      )}
      {panel.kept.length > 0 && (
        <Suspense fallback={null}>
          {panel.kept.map(({ key }) => {
            const c = list.find((x) => commandKey(x) === key);
            if (!c) return null;
            return (
              <CommandPanel
                key={key}
                command={c}
                visible={panel.shown === key}
                sale={sale}
                props={props}
                onMark={markOf(key)}
                onHost={(h) => (h ? panelHosts.current.set(key, h) : panelHosts.current.delete(key))}
                onClose={() => void closePanel(key, false)}
                onDismiss={() => void closePanel(key, true)}
              />
            );
          })}
        </Suspense>
      )}
    </Paper>
  );
}
