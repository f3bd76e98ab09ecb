import { productKeys } from '../../api/products';
import { Button, Group, Modal, SegmentedControl, Stack, Text, TextInput } from '@mantine/core';
import { useEffect, useRef, useState, type FocusEvent, type FormEvent } from 'react';
import { useQuery } from '@tanstack/react-query';
import { catalogApi, type Product } from '../../api/catalog';
import { MoneyInput } from '../../components/MoneyInput';
import { qtyText } from '../../components/QtyInput';
import { formatMoney, formatQty, isBulk } from '../../format/units';
import { amountFor, lineQuantity, type CartLine } from './cart';
import { readQuantity, type QuantityValue } from './quantity';

interface Props {
  product: Product;
  line?: CartLine; // editing a line already in the sale
  onDone: (q: QuantityValue) => void;
  onClose: () => void;
}

// The figure already in a field is selected as it takes the keyboard, so
// what is typed replaces it: 1 pz and a 3 gives 3, not 13.
const selectAll = (e: FocusEvent<HTMLInputElement>) => e.currentTarget.select();

// How much of a product: a weight or volume, or money's worth of a bulk
// product, a number of pieces, or a number of packs.
export function QuantityDialog({ product, line, onDone, onClose }: Props) {
  const bulk = isBulk(product.unit);
  const pack = line?.presentation;
  const [mode, setMode] = useState<'quantity' | 'amount'>(line?.amountCents !== undefined ? 'amount' : 'quantity');
  const [text, setText] = useState(() => {
    if (!line) return '';
    if (pack) return String(line.count ?? 1);
    if (line.amountCents !== undefined) return (line.amountCents / 100).toFixed(2);
    return qtyText(lineQuantity(line));
  });

  // The field of the chosen way takes the keyboard, so the amount is typed next.
  const field = useRef<HTMLInputElement>(null);
  const switched = useRef(false);
  useEffect(() => {
    if (switched.current) field.current?.focus();
  }, [mode]);

  const { value, error } = readQuantity(product, pack, mode, text);
  const preview =
    value?.quantityMilli !== undefined
      ? formatMoney(amountFor(product.priceCents, value.quantityMilli))
      : value?.amountCents !== undefined && product.priceCents > 0
        ? formatQty(Math.floor((value.amountCents * 1000) / product.priceCents), product.unit)
        : undefined;

  // What the line would take from stock.
  const wanted =
    value?.quantityMilli ??
    (value?.count !== undefined && pack ? value.count * pack.factorMilli : undefined) ??
    (value?.amountCents !== undefined && product.priceCents > 0
      ? Math.floor((value.amountCents * 1000) / product.priceCents)
      : undefined);

  function submit(e: FormEvent) {
    e.preventDefault();
    if (value) onDone(value);
  }

  const unitWord = product.unit === 'kg' ? 'kilos' : product.unit === 'l' ? 'litros' : 'piezas';
  return (
    <Modal opened onClose={onClose} title={product.name} centered>
      <form onSubmit={submit}>
        <Stack>
          <Text size="sm" c="dimmed">
            {formatMoney(pack?.priceCents ?? product.priceCents)}{' '}
            {pack ? `por ${pack.name}` : `por ${product.unit === 'piece' ? 'pieza' : product.unit}`}
          </Text>
          {bulk && !pack && (
            <SegmentedControl
              fullWidth
              value={mode}
              onChange={(v) => {
                switched.current = true;
                setMode(v as 'quantity' | 'amount');
                setText('');
              }}
              data={[
                { value: 'quantity', label: `En ${unitWord}` },
                { value: 'amount', label: 'Por importe' },
              ]}
            />
          )}
          {mode === 'amount' && !pack ? (
            <MoneyInput
              ref={field}
              label="Importe"
              data-autofocus
              onFocus={selectAll}
              value={text}
              error={error}
              onChange={(t) => setText(t)}
            />
          ) : (
            <TextInput
              ref={field}
              label={pack ? 'Empaques' : `Cantidad (${unitWord})`}
              inputMode="decimal"
              autoComplete="off"
              data-autofocus
              onFocus={selectAll}
              value={text}
              error={error}
              onChange={(e) => setText(e.currentTarget.value)}
            />
          )}
          {preview && (
            <Text size="sm" ta="right" ff="monospace">
              = {preview}
            </Text>
          )}
          <StockNote product={product} milli={wanted} />
          <ProviderStock product={product} />
          <Group justify="flex-end">
            <Button variant="default" onClick={onClose}>
              Cancelar
            </Button>
            <Button type="submit" disabled={!value}>
              {line ? 'Cambiar' : 'Agregar'}
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}

// The stock on record, and a warning before the payment step when the line
// asks for more: bulk goods may still be sold, pieces may not.
function StockNote({ product, milli }: { product: Product; milli?: number }) {
  if (product.kind === 'kit') return null;
  const available = formatQty(Math.max(0, product.stockMilli), product.unit);
  const short = milli !== undefined && milli > product.stockMilli;
  return (
    <Stack gap={2}>
      <Text size="sm">Existencia: {available}</Text>
      {short && (
        <Text size="sm" c="var(--qv-warning-text)" role="status">
          {isBulk(product.unit)
            ? 'Es más de lo registrado; al cobrar podrás vender de todos modos.'
            : `Solo hay ${available}; el cobro no pasará con esta cantidad.`}
        </Text>
      )}
    </Stack>
  );
}

// What is left of the product from each provider, while it is being sold.
function ProviderStock({ product }: { product: Product }) {
  const stock = useQuery({
    queryKey: productKeys.providerStock(product.id),
    queryFn: () => catalogApi.providerStock(product.id),
  });
  if (!stock.data || stock.data.length === 0) return null;
  return (
    <Stack gap={2}>
      <Text size="xs" c="dimmed">
        Existencias por proveedor
      </Text>
      {stock.data.map((p) => (
        <Group key={p.providerId} justify="space-between">
          <Text size="sm">
            {p.providerName}
            {p.isPrimary ? ' (principal)' : ''}
          </Text>
          <Text size="sm" ff="monospace">
            {formatQty(p.remainingMilli, product.unit)}
          </Text>
        </Group>
      ))}
    </Stack>
  );
}
