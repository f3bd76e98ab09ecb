import {
  ActionIcon,
  Badge,
  Button,
  Combobox,
  Group,
  Kbd,
  Loader,
  Modal,
  Paper,
  Stack,
  Table,
  Text,
  TextInput,
  useCombobox,
  VisuallyHidden,
} from '@mantine/core';
import { useDebouncedValue } from '@mantine/hooks';
import { notifications } from '@mantine/notifications';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import {
  lazy,
  startTransition,
  Suspense,
  useEffect,
  useRef,
  useState,
  type Dispatch,
  type SetStateAction,
} from 'react';
import type { CashSession } from '../../api/cash';
import { catalogApi, type Presentation, type Product } from '../../api/catalog';
import type { Customer } from '../../api/customers';
import { sessionApi } from '../../api/session';
import { messageOf } from '../../components/Problem';
import { formatMoney, formatQty, isBulk } from '../../format/units';
import { cartTotal, lineQuantity, lineTotal, needsAmount, type CartAction, type CartLine } from './cart';
import classes from './Counter.module.css';
import { actionFor, actionLabels, comboLabel, comboOf, effectiveShortcuts, typesText } from './keys';
import { PayDialog } from './PayDialog';
import { QuantityDialog } from './QuantityDialog';
import { useLatest } from '../../components/useLatest';
import { FieldSnapshots, isField, ScanDetector, setFieldValue } from './scanner';

// Dialogs beyond ringing up and paying load after the till is up, so its
// first load carries only what a sale needs.
const load = {
  account: () => import('./AccountDialog'),
  cash: () => import('./CashDialog'),
  customer: () => import('./CustomerDialog'),
  sales: () => import('./SalesDialog'),
};
const AccountDialog = lazy(() => load.account().then((m) => ({ default: m.AccountDialog })));
const CashDialog = lazy(() => load.cash().then((m) => ({ default: m.CashDialog })));
const CustomerDialog = lazy(() => load.customer().then((m) => ({ default: m.CustomerDialog })));
const SalesDialog = lazy(() => load.sales().then((m) => ({ default: m.SalesDialog })));
// Extensions' commands come after the till is up.
const CommandBar = lazy(() => import('../../extviews/CommandBar'));

// Keys typed while a scanned code is looked up, held for what it brings,
// or while a window is still being drawn, held for its first field.
interface TypedAhead {
  text: string;
  enter: boolean;
}

type Dialog =
  | { kind: 'pay'; split: boolean }
  | { kind: 'customer' }
  | { kind: 'quantity'; product: Product; line?: CartLine }
  | { kind: 'sales' }
  | { kind: 'cash' }
  | { kind: 'account'; tab: 'payment' | 'statement' }
  | { kind: 'keys' };

function editable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

// Typing belongs to a field, and a space to the control it presses;
// everything else typed is meant for the search (a scanner after a click).
function interactive(target: EventTarget | null, key: string): boolean {
  return (
    target instanceof HTMLElement &&
    (editable(target) ||
      (key === ' ' &&
        target.matches('button, a[href], [role="button"], [role="tab"], [role="option"], [role="checkbox"]')))
  );
}

export function Till({
  session,
  cart: [lines, dispatch],
  customer: [customer, setCustomer],
}: {
  session: CashSession;
  cart: [CartLine[], Dispatch<CartAction>];
  customer: [Customer | null, Dispatch<SetStateAction<Customer | null>>];
}) {
  const [selected, setSelected] = useState(() => Math.max(0, lines.length - 1));
  const [query, setQuery] = useState('');
  const [debounced] = useDebouncedValue(query.trim(), 150);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  // Also written ahead of the state when a window is known to be coming.
  const dialogRef = useLatest(dialog);
  // The payment window shows the sale it recorded, until it closes.
  const saleShown = useRef(false);
  useEffect(() => {
    saleShown.current = false;
  }, [dialog]);
  const extRun = useRef<((action: string) => boolean) | null>(null);
  const extWindow = useRef(false);
  const [scanning, setScanning] = useState(0);
  const pending = useRef(0);
  const ahead = useRef<TypedAhead | null>(null);
  const queue = useRef<Promise<void>>(Promise.resolve());
  // Bulk goods scanned while another window is open, waiting to be weighed.
  const [asks, setAsks] = useState<Product[]>([]);
  const searchRef = useRef<HTMLInputElement>(null);
  const combobox = useCombobox();

  const own = useQuery({ queryKey: ['shortcuts'], queryFn: sessionApi.shortcuts, staleTime: Infinity });
  const shortcuts = effectiveShortcuts(own.data?.shortcuts);
  const results = useQuery({
    queryKey: ['products', 'find', debounced],
    queryFn: () => catalogApi.search(debounced),
    enabled: debounced.length > 0,
    placeholderData: keepPreviousData,
  });
  const found = debounced.length > 0 ? (results.data ?? []).filter((p) => !p.archivedAt) : [];

  const total = cartTotal(lines);
  const current = lines[Math.min(selected, lines.length - 1)];

  const deliverRef = useLatest(toWindow);

  // A product into the sale, asking how much of it first when sold by
  // weight; `typed` is what was typed while it was looked up (a weight).
  function add(product: Product, presentation?: Presentation, typed?: TypedAhead | null) {
    combobox.closeDropdown();
    const open = dialogRef.current;
    const covered = open !== null && !(open.kind === 'pay' && saleShown.current);
    if (needsAmount(product, presentation)) {
      if (covered) {
        setAsks((a) => [...a, product]);
        notifications.show({
          color: 'orange',
          message: `${product.name}: falta la cantidad; se pide al cerrar esta ventana.`,
        });
        toSearch(typed);
      } else {
        const asking: Dialog = { kind: 'quantity', product };
        setDialog(asking);
        // The weight typed meanwhile goes to its window once it is drawn;
        // until the page redraws, the window is known to be coming.
        dialogRef.current = asking;
        if (typed) {
          ahead.current = typed;
          deliverRef.current();
        }
      }
      return;
    }
    dispatch({ type: 'add', product, presentation });
    if (open?.kind === 'pay' && saleShown.current) setDialog(null);
    else if (covered) notifications.show({ message: `${product.name}: se agregó a la venta.` });
    toSearch(typed);
  }

  // Typing held for an opening window goes to its first field once it is
  // there, and its Enter sends the window's form.
  function toWindow() {
    const typed = ahead.current;
    if (!typed) return;
    if (!dialogRef.current) {
      ahead.current = null;
      toSearch(typed);
      return;
    }
    if (!document.querySelector('[role="dialog"]')) {
      requestAnimationFrame(() => deliverRef.current());
      return;
    }
    ahead.current = null;
    const field = document.querySelector('[role="dialog"] [data-autofocus]');
    if (!isField(field)) return; // a window with nothing to type into
    field.focus();
    setFieldValue(field, field.value + typed.text);
    // Once the page has taken the typed value in.
    if (typed.enter) setTimeout(() => field.form?.requestSubmit());
  }

  // Typing held for a lookup that brought no weight to ask for belongs to the search.
  function toSearch(typed?: TypedAhead | null) {
    if (!typed) return;
    const text = (searchRef.current?.value ?? '') + typed.text;
    searchRef.current?.focus();
    if (typed.enter) submitCode(text);
    else setQuery(text);
  }

  // One waiting product at a time, once no other window is open.
  if (!dialog && asks.length > 0) {
    setDialog({ kind: 'quantity', product: asks[0] });
    setAsks(asks.slice(1));
  }

  // A line added or removed moves the selection to the last line.
  const [count, setCount] = useState(lines.length);
  if (count !== lines.length) {
    setCount(lines.length);
    setSelected(Math.max(0, lines.length - 1));
  }

  // The other dialogs' code comes once the first scan is in, or the till has
  // stood idle a while, so it never queues ahead of that scan on a slow link.
  // So do the extensions' commands.
  const started = lines.length > 0;
  const [extras, setExtras] = useState(false);
  useEffect(() => {
    const later = setTimeout(
      () => {
        Object.values(load).forEach((fetch) => void fetch());
        setExtras(true);
      },
      started ? 0 : 5000,
    );
    return () => clearTimeout(later);
  }, [started]);

  // A code typed and Enter: a code first, else the only match of the
  // search. A code typed in the search empties it at once, so the next scan
  // is read alone; a scanned code never was in it. Codes are looked up one
  // after another, so lines keep the scan order.
  function submitCode(typed: string, scanned = false) {
    const code = typed.trim();
    if (!code) return;
    if (!scanned) setQuery('');
    combobox.closeDropdown();
    setScanning((n) => n + 1);
    pending.current++;
    // What was typed while codes were looked up waits for the last of them.
    const takeAhead = () => {
      if (pending.current !== 1) return null;
      const typed = ahead.current;
      ahead.current = null;
      return typed;
    };
    queue.current = queue.current.then(async () => {
      let held: TypedAhead | null = null;
      try {
        const hit = await catalogApi.scan(code);
        const matches = hit ? [] : (await catalogApi.search(code)).filter((p) => !p.archivedAt);
        const pick = hit ?? (matches.length === 1 ? { product: matches[0] } : undefined);
        held = takeAhead();
        if (pick) add(pick.product, pick.presentation, held);
        else if (matches.length > 1 && !dialogRef.current) {
          // A name typed by hand: its matches to choose from, unless the next scan has begun.
          setQuery((q) => (q === '' ? code : q));
          combobox.openDropdown();
        } else {
          notifications.show({ color: 'orange', message: `Ningún producto tiene el código “${code}”.` });
          toSearch(held);
        }
      } catch (err) {
        notifications.show({ color: 'red', message: messageOf(err) });
        toSearch(held ?? takeAhead());
      } finally {
        pending.current--;
        setScanning((n) => n - 1);
      }
    });
  }

  // The first key of the next scan, typed while the recorded sale is shown.
  function typeAhead(key: string) {
    setDialog(null);
    setQuery((q) => q + key);
    searchRef.current?.focus();
    requestAnimationFrame(() => searchRef.current?.focus());
  }

  const run = (action: string): boolean => {
    switch (action) {
      case 'focus-search':
        searchRef.current?.focus();
        return true;
      case 'pay':
      case 'pay-share':
        if (lines.length > 0) setDialog({ kind: 'pay', split: action === 'pay-share' });
        return true;
      case 'customer-payment':
        setDialog(customer ? { kind: 'account', tab: 'payment' } : { kind: 'customer' });
        return true;
      case 'statement':
        setDialog(customer ? { kind: 'account', tab: 'statement' } : { kind: 'customer' });
        return true;
      case 'history':
        setDialog({ kind: 'sales' });
        return true;
      case 'cash-menu':
        setDialog({ kind: 'cash' });
        return true;
      case 'remove-line':
        if (current) dispatch({ type: 'remove', key: current.key });
        return true;
      case 'qty-up':
      case 'qty-down':
        if (current) dispatch({ type: 'step', key: current.key, by: action === 'qty-up' ? 1 : -1 });
        return true;
      case 'line-prev':
        setSelected((i) => Math.max(0, i - 1));
        return true;
      case 'help':
        setDialog({ kind: 'keys' });
        return true;
      case 'line-next':
        setSelected((i) => Math.min(lines.length - 1, i + 1));
        return true;
      default:
        return action.startsWith('ext:') && (extRun.current?.(action) ?? false);
    }
  };
  const runRef = useLatest(run);
  const submitRef = useLatest(submitCode);

  // A scan is told from typing by the keys' own times, before any field or
  // dialog sees its Enter: it goes to the sale wherever the focus is, and
  // what it typed into a field on the way (the cash received, a weight) is
  // taken back out. A person's typing is left alone.
  useEffect(() => {
    const detector = new ScanDetector();
    const touched = new FieldSnapshots();
    let heldBefore = 0;
    function onKey(e: KeyboardEvent) {
      if (e.isComposing || e.ctrlKey || e.metaKey || e.altKey) {
        detector.reset();
        return;
      }
      // What was held for a window goes in before anything typed after it.
      if (ahead.current && dialogRef.current) deliverRef.current();
      // Typing as a window opens, before it moved the focus in, goes to its
      // first field, and so does the Enter that ends it (past the search's own).
      const target = e.target instanceof HTMLElement ? e.target : null;
      const typing = e.key.length === 1 || e.key === 'Enter';
      if (dialogRef.current && typing && !target?.closest('[role="dialog"], [role="menu"], [role="listbox"]')) {
        const first = document.querySelector('[role="dialog"] [data-autofocus]');
        if (isField(first)) {
          first.focus();
          if (e.key === 'Enter') e.stopImmediatePropagation();
        }
      }
      const { code, starts } = detector.press(e.key, e.timeStamp, e.repeat);
      if (starts) {
        touched.clear();
        if (searchRef.current) touched.keep(searchRef.current);
        heldBefore = ahead.current?.text.length ?? 0;
      }
      if (e.key.length === 1 && isField(document.activeElement)) touched.keep(document.activeElement);
      if (code !== undefined) {
        e.preventDefault();
        e.stopImmediatePropagation();
        touched.restore();
        if (ahead.current) ahead.current.text = ahead.current.text.slice(0, heldBefore);
        submitRef.current(code, true);
        return;
      }
      // A weight typed right after its product's scan, before the product
      // is known, waits for it instead of landing in the search; so does
      // typing for a window that is still being drawn.
      const outside = target === searchRef.current || !isField(target);
      const opening = dialogRef.current !== null && !document.querySelector('[role="dialog"]');
      const held = ahead.current;
      if (outside && !held?.enter && ((pending.current > 0 && !dialogRef.current) || opening)) {
        if (/^[\d.,]$/.test(e.key) || (opening && e.key.length === 1)) {
          ahead.current = { text: (held?.text ?? '') + e.key, enter: false };
        } else if (e.key === 'Enter' && held?.text) held.enter = true;
        else return;
        e.preventDefault();
        e.stopImmediatePropagation();
        if (opening) deliverRef.current();
      }
    }
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [deliverRef, dialogRef, submitRef]);

  // While the counter is open every key reaches it: shortcuts run, and typing
  // outside a field goes to the search, so a scan needs no click first.
  useEffect(() => {
    function onKey(e: KeyboardEvent) {
      if (e.defaultPrevented) return;
      const combo = comboOf(e);
      if (dialogRef.current || extWindow.current) {
        // The counter's function keys never reach the browser (F5 would reload and lose the sale).
        if (combo && !typesText(combo) && actionFor(shortcuts, combo)) e.preventDefault();
        return;
      }
      const inSearch = e.target === searchRef.current;
      if (combo) {
        const action = actionFor(shortcuts, combo);
        const searchIdle = inSearch && searchRef.current?.value === '';
        if (action && (!typesText(combo) || !editable(e.target) || searchIdle) && runRef.current(action)) {
          e.preventDefault();
          return;
        }
      }
      if (!interactive(e.target, e.key) && e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
        e.preventDefault();
        setQuery((q) => q + e.key);
        searchRef.current?.focus();
      }
    }
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [shortcuts, dialogRef, runRef]);

  const closeDialog = () => {
    setDialog(null);
    requestAnimationFrame(() => searchRef.current?.focus());
  };

  const key = (action: string) => {
    const label = comboLabel(shortcuts[action]);
    // Phones have no function keys.
    return label ? (
      <Kbd size="xs" visibleFrom="sm">
        {label}
      </Kbd>
    ) : null;
  };

  const walletCents = customer ? Math.max(0, -customer.balanceCents) : 0;

  return (
    <div className={classes.till}>
      <section className={classes.main} aria-label="Venta">
        <Combobox
          store={combobox}
          onOptionSubmit={(value) => {
            const [productId, presentationId] = value.split('/');
            const product = found.find((p) => p.id === productId);
            if (product) {
              setQuery('');
              add(
                product,
                product.presentations?.find((pr) => pr.id === presentationId),
              );
            }
          }}
        >
          <Combobox.Target>
            <TextInput
              ref={searchRef}
              size="md"
              autoFocus
              aria-label="Buscar producto o escanear código"
              placeholder="Escanea o escribe para buscar"
              value={query}
              rightSectionWidth={48}
              rightSection={scanning > 0 ? <Loader size="xs" /> : key('focus-search')}
              onChange={(e) => {
                setQuery(e.currentTarget.value);
                combobox.openDropdown();
                combobox.resetSelectedOption();
              }}
              onFocus={() => query && combobox.openDropdown()}
              onBlur={() => combobox.closeDropdown()}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && combobox.getSelectedOptionIndex() < 0) {
                  e.preventDefault();
                  submitCode(e.currentTarget.value);
                } else if (e.key === 'Escape') {
                  setQuery('');
                }
              }}
            />
          </Combobox.Target>
          <Combobox.Dropdown hidden={found.length === 0}>
            <Combobox.Options mah={320} style={{ overflowY: 'auto' }}>
              {found.slice(0, 30).flatMap((p) => [
                <Combobox.Option key={p.id} value={p.id}>
                  <Group justify="space-between" wrap="nowrap">
                    <span>
                      {p.name} {p.kind === 'kit' && <Badge size="xs">Kit</Badge>}
                      <Text span size="xs" c="dimmed" ml={6}>
                        {p.sku}
                      </Text>
                    </span>
                    <Text span ff="monospace" size="sm">
                      {formatMoney(p.priceCents)}
                      {p.unit !== 'piece' ? `/${p.unit}` : ''}
                    </Text>
                  </Group>
                </Combobox.Option>,
                ...(p.presentations ?? []).map((pr) => (
                  <Combobox.Option key={`${p.id}/${pr.id}`} value={`${p.id}/${pr.id}`}>
                    <Group justify="space-between" wrap="nowrap" pl="md">
                      <span>
                        {p.name} · {pr.name}
                      </span>
                      <Text span ff="monospace" size="sm">
                        {formatMoney(pr.priceCents)}
                      </Text>
                    </Group>
                  </Combobox.Option>
                )),
              ])}
            </Combobox.Options>
          </Combobox.Dropdown>
        </Combobox>

        <Paper withBorder className={classes.lines}>
          {lines.length === 0 ? (
            <Text c="dimmed" ta="center" p="xl">
              Escanea un producto o búscalo por nombre.
            </Text>
          ) : (
            <Table striped={false} highlightOnHover verticalSpacing={6} aria-label="Productos de la venta">
              <Table.Thead>
                <Table.Tr>
                  <Table.Th>Producto</Table.Th>
                  <Table.Th ta="right">Cantidad</Table.Th>
                  <Table.Th ta="right" visibleFrom="sm">
                    Precio
                  </Table.Th>
                  <Table.Th ta="right">Importe</Table.Th>
                  <Table.Th w={1}>
                    <VisuallyHidden>Acciones</VisuallyHidden>
                  </Table.Th>
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {lines.map((line, i) => (
                  <Table.Tr
                    key={line.key}
                    aria-selected={line === current}
                    className={line === current ? classes.current : undefined}
                    onClick={() => setSelected(i)}
                  >
                    <Table.Td className={classes.name}>
                      {line.product.name}
                      {line.presentation && (
                        <Text span c="dimmed">
                          {' '}
                          · {line.presentation.name}
                        </Text>
                      )}
                      <StockWarning line={line} />
                    </Table.Td>
                    <Table.Td ta="right" ff="monospace" style={{ whiteSpace: 'nowrap' }}>
                      <Button
                        variant="subtle"
                        size="compact-sm"
                        ff="monospace"
                        aria-label={`${quantityLabel(line)} de ${line.product.name}: cambiar la cantidad`}
                        onClick={() => setDialog({ kind: 'quantity', product: line.product, line })}
                      >
                        {quantityLabel(line)}
                      </Button>
                    </Table.Td>
                    <Table.Td ta="right" ff="monospace" visibleFrom="sm">
                      {formatMoney(line.presentation?.priceCents ?? line.product.priceCents)}
                    </Table.Td>
                    <Table.Td ta="right" ff="monospace">
                      {formatMoney(lineTotal(line))}
                    </Table.Td>
                    <Table.Td>
                      <Group gap={2} wrap="nowrap">
                        <ActionIcon
                          variant="subtle"
                          aria-label={`Una menos de ${line.product.name}`}
                          disabled={line.amountCents !== undefined}
                          onClick={() => dispatch({ type: 'step', key: line.key, by: -1 })}
                        >
                          −
                        </ActionIcon>
                        <ActionIcon
                          variant="subtle"
                          aria-label={`Una más de ${line.product.name}`}
                          disabled={line.amountCents !== undefined}
                          onClick={() => dispatch({ type: 'step', key: line.key, by: 1 })}
                        >
                          +
                        </ActionIcon>
                        <ActionIcon
                          variant="subtle"
                          color="red"
                          aria-label={`Quitar ${line.product.name}`}
                          onClick={() => dispatch({ type: 'remove', key: line.key })}
                        >
                          ×
                        </ActionIcon>
                      </Group>
                    </Table.Td>
                  </Table.Tr>
                ))}
              </Table.Tbody>
            </Table>
          )}
        </Paper>
      </section>

      <aside className={classes.side} aria-label="Cobro">
        <Paper withBorder p="md">
          <Group justify="space-between" wrap="nowrap">
            <Text size="sm" c="dimmed">
              Cliente
            </Text>
            <Group gap={4}>
              {customer && (
                <Button size="compact-xs" variant="subtle" color="gray" onClick={() => setCustomer(null)}>
                  Quitar
                </Button>
              )}
              <Button size="compact-xs" variant="light" onClick={() => setDialog({ kind: 'customer' })}>
                {customer ? 'Cambiar' : 'Elegir'}
              </Button>
            </Group>
          </Group>
          {customer ? (
            <Stack gap={2} mt={4}>
              <Text fw={600}>{customer.name}</Text>
              {customer.balanceCents > 0 && <Text size="sm">Debe {formatMoney(customer.balanceCents)}</Text>}
              {walletCents > 0 && <Text size="sm">Saldo a favor {formatMoney(walletCents)}</Text>}
              <Text size="sm" c="dimmed">
                {customer.creditLimitCents === null
                  ? 'Crédito sin límite'
                  : customer.creditLimitCents === 0
                    ? 'Sin crédito'
                    : `Crédito disponible ${formatMoney(customer.availableCents ?? 0)}`}
              </Text>
            </Stack>
          ) : (
            <Text size="sm" mt={4}>
              Venta al público
            </Text>
          )}
        </Paper>

        <Paper withBorder p="md" className={classes.totalBox}>
          <Group justify="space-between" align="baseline">
            <Text size="sm" c="dimmed">
              Total ({lines.length} {lines.length === 1 ? 'renglón' : 'renglones'})
            </Text>
            <Text className={classes.total} aria-label="Total de la venta" data-testid="total">
              {formatMoney(total)}
            </Text>
          </Group>
          <Button
            fullWidth
            size="lg"
            mt="sm"
            disabled={lines.length === 0}
            onClick={() => setDialog({ kind: 'pay', split: false })}
            rightSection={key('pay')}
          >
            Cobrar
          </Button>
        </Paper>

        {extras && (
          <Suspense fallback={null}>
            <CommandBar
              lines={lines}
              dispatch={dispatch}
              customer={customer}
              setCustomer={setCustomer}
              register={(run) => (extRun.current = run)}
              onWindow={(open) => (extWindow.current = open)}
            />
          </Suspense>
        )}

        <div className={classes.actions}>
          <Button variant="default" onClick={() => setDialog({ kind: 'sales' })} rightSection={key('history')}>
            <Text span inherit visibleFrom="xs">
              Ventas y devoluciones
            </Text>
            <Text span inherit hiddenFrom="xs">
              Ventas
            </Text>
          </Button>
          <Button
            variant="default"
            disabled={!customer}
            onClick={() => setDialog({ kind: 'account', tab: 'payment' })}
            rightSection={key('customer-payment')}
          >
            Abono del cliente
          </Button>
          <Button
            variant="default"
            disabled={!customer}
            onClick={() => setDialog({ kind: 'account', tab: 'statement' })}
            rightSection={key('statement')}
          >
            Estado de cuenta
          </Button>
          <Button variant="default" onClick={() => setDialog({ kind: 'cash' })} rightSection={key('cash-menu')}>
            Caja y turno
          </Button>
          <Button
            variant="subtle"
            visibleFrom="sm"
            onClick={() => setDialog({ kind: 'keys' })}
            rightSection={key('help')}
          >
            Teclas
          </Button>
          {lines.length > 0 && (
            <Button
              variant="subtle"
              color="red"
              onClick={() => {
                dispatch({ type: 'clear' });
                setCustomer(null);
              }}
            >
              Cancelar venta
            </Button>
          )}
        </div>
      </aside>

      <Suspense fallback={null}>
        {dialog?.kind === 'pay' && (
          <PayDialog
            lines={lines}
            total={total}
            customer={customer}
            split={dialog.split}
            shortcuts={shortcuts}
            onPickCustomer={() => setDialog({ kind: 'customer' })}
            waiting={asks.map((a) => a.name)}
            onDone={(sold) => {
              saleShown.current = true;
              // The recorded sale shows first; the till behind it follows.
              startTransition(() => {
                dispatch({ type: 'sold', lines: sold });
                setCustomer(null);
              });
            }}
            onClose={closeDialog}
            onTypeAhead={typeAhead}
          />
        )}
        {dialog?.kind === 'customer' && (
          <CustomerDialog
            onPick={(c) => {
              setCustomer(c);
              closeDialog();
            }}
            onClose={closeDialog}
          />
        )}
        {dialog?.kind === 'quantity' && (
          <QuantityDialog
            key={dialog.product.id}
            product={dialog.product}
            line={dialog.line}
            onDone={(q) => {
              if (dialog.line) dispatch({ type: 'set', key: dialog.line.key, ...q });
              else dispatch({ type: 'add', product: dialog.product, ...q });
              closeDialog();
            }}
            onClose={closeDialog}
          />
        )}
        {dialog?.kind === 'sales' && <SalesDialog onClose={closeDialog} />}
        {dialog?.kind === 'keys' && (
          <Modal opened onClose={closeDialog} title="Teclas de la caja">
            <Table aria-label="Teclas">
              <Table.Tbody>
                {Object.entries(actionLabels).map(([action, label]) => (
                  <Table.Tr key={action}>
                    <Table.Td>{label}</Table.Td>
                    <Table.Td ta="right">
                      {shortcuts[action] ? <Kbd>{comboLabel(shortcuts[action])}</Kbd> : '—'}
                    </Table.Td>
                  </Table.Tr>
                ))}
              </Table.Tbody>
            </Table>
          </Modal>
        )}
        {dialog?.kind === 'cash' && <CashDialog session={session} onClose={closeDialog} />}
        {dialog?.kind === 'account' && customer && (
          <AccountDialog customer={customer} tab={dialog.tab} onChanged={setCustomer} onClose={closeDialog} />
        )}
      </Suspense>
    </div>
  );
}

function quantityLabel(line: CartLine): string {
  return line.presentation ? `${line.count} ×` : formatQty(lineQuantity(line), line.product.unit);
}

// Said while ringing up, before the payment step refuses the sale.
export function StockWarning({ line }: { line: CartLine }) {
  const { product } = line;
  if (product.kind === 'kit' || lineQuantity(line) <= product.stockMilli) return null;
  const available = formatQty(Math.max(0, product.stockMilli), product.unit);
  return (
    <Text size="xs" c="var(--qv-warning-text)" role="status">
      {isBulk(product.unit)
        ? `Existencia registrada: ${available}. Se puede vender de todos modos al cobrar.`
        : `Solo hay ${available} en existencia.`}
    </Text>
  );
}
