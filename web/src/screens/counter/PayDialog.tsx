import { cashKeys } from '../../api/cash';
import { Alert, Button, CloseButton, Group, Modal, Select, Stack, Text } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { ApiError } from '../../api/request';
import type { Customer } from '../../api/customers';
import { paymentLabel, salesApi, type CheckoutRequest, type PaymentMethod, type Sale, saleKeys } from '../../api/sales';
import { MoneyInput } from '../../components/MoneyInput';
import { PrintMenu } from '../../components/PrintMenu';
import { messageOf } from '../../components/Problem';
import { saleTicket } from '../../components/tickets';
import { useLatest } from '../../components/useLatest';
import { formatMoney, parseMoney } from '../../format/units';
import { checkoutItems, type CartLine } from './cart';
import { actionFor, comboOf } from './keys';
import { findRecorded, noteAnswered } from './lostSale';
import { checkPayments, maxPaymentLines, paymentInputs, rebalance, type PaymentLine } from './payments';

interface Props {
  lines: CartLine[];
  total: number;
  customer: Customer | null;
  split: boolean;
  shortcuts: Record<string, string>;
  // Products scanned meanwhile that still wait for their quantity.
  waiting: string[];
  onPickCustomer: () => void;
  // The sale was recorded with these lines.
  onDone: (sold: CartLine[]) => void;
  onClose: () => void;
  // A key typed while the recorded sale is shown: the next sale's first scan.
  onTypeAhead: (key: string) => void;
}

// One try at recording the sale: what was sent, for the lines it took.
interface Attempt {
  request: CheckoutRequest;
  lines: CartLine[];
  total: number;
  reply: Promise<Sale>;
}

// After a sale whose answer was lost: whether it was recorded after all.
type Lost =
  | { state: 'checking'; attempt: Attempt }
  | { state: 'unknown'; attempt: Attempt } // the sales could not be read either
  | { state: 'not-recorded'; attempt: Attempt };

interface Row extends PaymentLine {
  text: string; // the amount as typed (lines after the first)
  tendered: string; // cash handed over, as typed
}

export function PayDialog({
  lines,
  total,
  customer,
  split,
  shortcuts,
  waiting,
  onPickCustomer,
  onDone,
  onClose,
  onTypeAhead,
}: Props) {
  const walletCents = customer ? Math.max(0, -customer.balanceCents) : 0;
  const creditAllowed =
    !!customer && !customer.archivedAt && (customer.creditLimitCents === null || (customer.availableCents ?? 0) > 0);
  const methods: PaymentMethod[] = [
    'cash',
    'card',
    'transfer',
    ...(walletCents > 0 ? (['wallet'] as const) : []),
    ...(creditAllowed ? (['credit'] as const) : []),
  ];
  const blank = (method: PaymentMethod): Row => ({ method, amountCents: 0, text: '', tendered: '' });
  const [rows, setRows] = useState<Row[]>(() => (split ? [blank('cash'), blank('card')] : [blank('cash')]));
  const [sale, setSale] = useState<Sale | null>(null);
  const [allow, setAllow] = useState({ shortage: false, overLimit: false });
  const [lost, setLost] = useState<Lost | null>(null);
  const tenderedRef = useRef<HTMLInputElement>(null);
  const submitRef = useRef<HTMLButtonElement>(null);
  const client = useQueryClient();

  const payment: PaymentLine[] = rebalance(
    rows.map((r) => ({
      method: r.method,
      amountCents: parseMoney(r.text) ?? 0,
      tenderedCents: r.method === 'cash' ? parseMoney(r.tendered) : undefined,
    })),
    total,
  );
  const check = checkPayments(payment, total, customer ? { walletCents, creditAllowed } : undefined);

  const finish = (done: Sale, attempt: Attempt) => {
    noteAnswered(done);
    setLost(null);
    setSale(done);
    onDone(attempt.lines);
    void client.invalidateQueries({ queryKey: saleKeys.all });
  };

  // Reads the cashier's latest sales for the one whose answer was lost.
  async function lookFor(attempt: Attempt) {
    setLost({ state: 'checking', attempt });
    try {
      const found = findRecorded(await salesApi.history(), attempt.request, attempt.total, Date.now());
      if (found) finish(found, attempt);
      else setLost({ state: 'not-recorded', attempt });
    } catch {
      setLost({ state: 'unknown', attempt });
    }
  }

  const record = useMutation({
    mutationFn: (attempt: Attempt) => attempt.reply,
    onSuccess: finish,
    onError: (err, attempt) => {
      // A shift closed from the panel meanwhile: the counter asks to open one.
      if (err instanceof ApiError && err.code === 'no-open-session')
        void client.invalidateQueries({ queryKey: cashKeys.all });
      // The request may have reached the server before the connection failed.
      if (err instanceof ApiError && err.code === 'network-error') void lookFor(attempt);
    },
  });

  const send = (opts: { shortage: boolean; overLimit: boolean }) => {
    setLost(null);
    const request: CheckoutRequest = {
      items: checkoutItems(lines),
      payments: paymentInputs(payment),
      customerId: customer?.id,
      allowShortage: opts.shortage,
      allowOverLimit: opts.overLimit || undefined,
    };
    // Sent before the dialog redraws as busy, which would hold it back a frame.
    const reply = salesApi.create(request);
    reply.catch(() => {}); // its failure is read through the mutation
    record.mutate({ request, lines, total, reply });
  };

  const update = (i: number, patch: Partial<Row>) => setRows(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  const unused = methods.filter((m) => !rows.some((r) => r.method === m));
  const addLine = () => {
    if (rows.length < maxPaymentLines && unused.length > 0) setRows([...rows, blank(unused[0])]);
  };
  const cycle = () => {
    if (rows.length !== 1) return;
    const next = methods[(methods.indexOf(rows[0].method) + 1) % methods.length];
    update(0, { method: next, tendered: '' });
    // The field the new method needs, so Enter still charges.
    requestAnimationFrame(() => (next === 'cash' ? tenderedRef.current : submitRef.current)?.focus());
  };

  // While a lost answer is unresolved, charging again could sell twice; a
  // scanned product still without its quantity belongs in this sale.
  const blocked = record.isPending || (lost !== null && lost.state !== 'not-recorded') || waiting.length > 0;

  function submit(e?: FormEvent) {
    e?.preventDefault();
    if (!check.error && !blocked) send(allow);
  }

  // The till's keys work wherever the focus is in here: another payment
  // line, the next method, the cash handed over, charge. Once the sale is
  // recorded, Enter closes and typing starts the next sale.
  const keys = useLatest((e: KeyboardEvent) => {
    if (e.defaultPrevented || e.isComposing) return;
    const target = e.target instanceof HTMLElement ? e.target : null;
    if (sale) {
      if (e.key === 'Enter' && !target?.closest('button, a, [role="menuitem"]')) onClose();
      else if (e.key.length === 1 && e.key !== ' ' && !e.ctrlKey && !e.metaKey && !e.altKey) onTypeAhead(e.key);
      else return;
      e.preventDefault();
      return;
    }
    const combo = comboOf(e);
    const action = combo && actionFor(shortcuts, combo);
    if (!action) return;
    if (action === 'pay-share') addLine();
    else if (action === 'cycle-payment') cycle();
    else if (action === 'focus-paid') tenderedRef.current?.focus();
    else if (action === 'pay') submit();
    else return;
    e.preventDefault();
  });
  useEffect(() => {
    const listener = (e: KeyboardEvent) => keys.current(e);
    window.addEventListener('keydown', listener, true);
    return () => window.removeEventListener('keydown', listener, true);
  }, [keys]);

  const refusal = record.error instanceof ApiError && !lost ? record.error : null;
  // Bulk goods may be sold past their recorded stock; pieces never are.
  const retry =
    refusal?.code === 'insufficient-stock-bulk'
      ? { label: 'Vender de todos modos', opts: { ...allow, shortage: true } }
      : refusal?.code === 'credit-limit'
        ? { label: 'Pasar del límite', opts: { ...allow, overLimit: true } }
        : null;
  // The way past a refusal takes the keyboard, so Enter there sells anyway
  // instead of sending the refused sale again.
  const retryRef = useRef<HTMLButtonElement>(null);
  const retryLabel = retry?.label;
  useEffect(() => {
    if (retryLabel) retryRef.current?.focus();
  }, [retryLabel, record.error]);
  const why =
    refusal?.code === 'insufficient-stock'
      ? 'Lo que se vende por pieza no puede pasar de sus existencias: corrige la cantidad o registra primero la entrada en Almacén.'
      : undefined;

  // The recorded sale shows in the same window, which stays open: opening a
  // new one would cost the cashier a frame or two between Enter and the change.
  return (
    <Modal
      opened
      onClose={onClose}
      title={sale ? `Venta ${sale.folio} registrada` : 'Cobrar'}
      centered
      size={sale ? 'md' : 'lg'}
    >
      {sale ? (
        <SaleDone sale={sale} onClose={onClose} />
      ) : (
        <form onSubmit={submit}>
          <Stack>
            <Group justify="space-between" align="baseline">
              <Text c="dimmed">Total a cobrar</Text>
              <Text ff="monospace" fz={28} fw={700}>
                {formatMoney(total)}
              </Text>
            </Group>
            {rows.map((row, i) => (
              <Group key={i} align="flex-end" wrap="nowrap" gap="xs">
                <Select
                  label={i === 0 ? 'Forma de pago' : undefined}
                  aria-label={`Forma de pago ${i + 1}`}
                  w={{ base: 112, sm: 160 }}
                  allowDeselect={false}
                  data={methods
                    .filter((m) => m === row.method || !rows.some((r) => r.method === m))
                    .map((m) => ({ value: m, label: paymentLabel(m) }))}
                  value={row.method}
                  onChange={(v) => v && update(i, { method: v as PaymentMethod, tendered: '' })}
                />
                {i === 0 ? (
                  <MoneyInput
                    label="Importe"
                    aria-label={`Importe ${i + 1}`}
                    readOnly
                    value={(payment[0].amountCents / 100).toFixed(2)}
                    onChange={() => {}}
                    style={{ flex: 1 }}
                  />
                ) : (
                  <MoneyInput
                    aria-label={`Importe ${i + 1}`}
                    value={row.text}
                    autoFocus
                    data-autofocus={i === 1 || undefined}
                    onChange={(text) => update(i, { text })}
                    style={{ flex: 1 }}
                  />
                )}
                {row.method === 'cash' && (
                  <MoneyInput
                    ref={tenderedRef}
                    label={i === 0 ? 'Recibido' : undefined}
                    aria-label="Efectivo recibido"
                    data-autofocus={(i === 0 && rows.length === 1) || undefined}
                    value={row.tendered}
                    onChange={(tendered) => update(i, { tendered })}
                    style={{ flex: 1 }}
                  />
                )}
                {i > 0 && (
                  <CloseButton
                    aria-label={`Quitar el pago ${i + 1}`}
                    onClick={() => setRows(rows.filter((_, j) => j !== i))}
                  />
                )}
              </Group>
            ))}
            <Group justify="space-between">
              <Button
                variant="subtle"
                size="compact-sm"
                onClick={addLine}
                disabled={rows.length >= maxPaymentLines || unused.length === 0}
              >
                Agregar otra forma de pago
              </Button>
              {!customer && (
                <Button variant="subtle" size="compact-sm" onClick={onPickCustomer}>
                  Crédito o saldo: elegir cliente
                </Button>
              )}
            </Group>
            {check.changeCents > 0 && !check.error && (
              <Group justify="space-between">
                <Text fw={600}>Cambio</Text>
                <Text ff="monospace" fz="xl" fw={700}>
                  {formatMoney(check.changeCents)}
                </Text>
              </Group>
            )}
            {check.error && check.error !== 'Falta cubrir el total.' && (
              <Text c="red" size="sm" role="status">
                {check.error}
              </Text>
            )}
            {waiting.length > 0 && (
              <Alert color="orange" role="status">
                Falta la cantidad de {waiting.join(', ')}: cierra el cobro para escribirla.
              </Alert>
            )}
            {lost && (
              <Alert
                color={lost.state === 'not-recorded' ? 'orange' : 'red'}
                role="alert"
                title="Se perdió la conexión al cobrar"
              >
                <Stack gap="xs" align="flex-start">
                  {lost.state === 'checking' && (
                    <span>La venta pudo haberse registrado. Revisando las últimas ventas…</span>
                  )}
                  {lost.state === 'unknown' && (
                    <>
                      <span>
                        La venta pudo haberse registrado y no se pueden leer las ventas para confirmarlo. Revisa la
                        conexión antes de cobrar otra vez.
                      </span>
                      <Button size="xs" variant="light" onClick={() => void lookFor(lost.attempt)}>
                        Revisar de nuevo
                      </Button>
                    </>
                  )}
                  {lost.state === 'not-recorded' && (
                    <span>La venta no quedó registrada entre las últimas ventas. Puedes cobrar otra vez.</span>
                  )}
                </Stack>
              </Alert>
            )}
            {refusal && (
              <Alert color="red" role="alert">
                <Stack gap="xs" align="flex-start">
                  <span>{messageOf(refusal)}</span>
                  {why && <Text size="sm">{why}</Text>}
                  {retry && (
                    <Button
                      ref={retryRef}
                      size="xs"
                      color="red"
                      variant="light"
                      onClick={() => {
                        setAllow(retry.opts);
                        send(retry.opts);
                      }}
                    >
                      {retry.label}
                    </Button>
                  )}
                </Stack>
              </Alert>
            )}
            <Button
              ref={submitRef}
              type="submit"
              size="lg"
              disabled={!!check.error || blocked}
              loading={record.isPending || lost?.state === 'checking'}
            >
              Cobrar {formatMoney(total)}
            </Button>
          </Stack>
        </form>
      )}
    </Modal>
  );
}

// The sale as recorded, with the change to hand back.
function SaleDone({ sale, onClose }: { sale: Sale; onClose: () => void }) {
  const next = useRef<HTMLButtonElement>(null);
  useEffect(() => next.current?.focus(), []);
  const cashLine = sale.payments.find((p) => p.method === 'cash');
  const change = cashLine && cashLine.tenderedCents > 0 ? cashLine.tenderedCents - cashLine.amountCents : 0;
  return (
    <Stack>
      <Group justify="space-between">
        <Text>Total</Text>
        <Text ff="monospace" fw={700}>
          {formatMoney(sale.totalCents)}
        </Text>
      </Group>
      {sale.payments.map((p) => (
        <Group key={p.method} justify="space-between">
          <Text>{paymentLabel(p.method)}</Text>
          <Text ff="monospace">{formatMoney(p.amountCents)}</Text>
        </Group>
      ))}
      {change > 0 && (
        <Alert color="green" title="Cambio">
          <Text ff="monospace" fz="xl" fw={700} data-testid="change">
            {formatMoney(change)}
          </Text>
        </Alert>
      )}
      {sale.lotWarnings?.map((w) => (
        <Alert key={`${w.productName}${w.lotCode}`} color="orange">
          {w.productName}: se vendió del lote {w.lotCode}, que ya caducó.
        </Alert>
      ))}
      <Group justify="flex-end">
        <PrintMenu
          label="Imprimir ticket"
          title={`Venta ${sale.folio}`}
          rows={async () => saleTicket(await salesApi.receipt(sale.id, false))}
          onPrinter={(printerId) => salesApi.print(sale.id, printerId, false)}
        />
        <Button ref={next} onClick={onClose}>
          Nueva venta
        </Button>
      </Group>
      <Text size="xs" c="dimmed" ta="right">
        Enter o el siguiente escaneo empiezan otra venta.
      </Text>
    </Stack>
  );
}
