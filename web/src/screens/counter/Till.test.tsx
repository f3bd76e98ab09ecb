import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CashSession } from '../../api/cash';
import { ShellContext, type ShellState } from '../../app/shellContext';
import { saleKey } from '../../app/view';
import type { Product } from '../../api/catalog';
import { soap } from '../../testing/catalog';
import { renderInApp } from '../../testing/render';
import { Till } from './Till';
import { useKeptSale } from './useKeptSale';

const session: CashSession = { id: 's1', userId: 'u1', user: 'Ana', openedAt: 0, openingCents: 0, note: '' };
const shell = {
  profile: { sections: ['checkout'] },
  flags: {},
  config: { name: 'Tienda', timezone: 'America/Mexico_City' },
  screens: [],
} as unknown as ShellState;

function json(body: unknown, status = 200) {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

// A product whose name holds a figure a cashier may type.
const water: Product = {
  id: 'p9',
  kind: 'simple',
  name: 'Agua purificada 1500 ml',
  sku: '7501055300075',
  priceCents: 1400,
  unit: 'piece',
  stockMilli: 9000,
};

const recorded = {
  id: 'v1',
  folio: 7,
  totalCents: 3700,
  paidCents: 0,
  paymentMethod: 'mixed',
  items: [],
  payments: [
    { method: 'cash', amountCents: 2700, tenderedCents: 5000 },
    { method: 'card', amountCents: 1000, tenderedCents: 0 },
  ],
};

// The server as far as the till needs it; every request is kept. The
// soap's price may change after it was scanned: the search then has the new
// one, and the sale is refused for a total that no longer holds. `answer`
// answers the sales sent, counted from 1, in place of recording them; a
// failure it throws is a connection that never answered.
function serve(priceNow = soap.priceCents, answer?: (n: number) => Response, history: unknown[] = []) {
  const calls: { method: string; path: string; body?: unknown }[] = [];
  let charges = 0;
  vi.stubGlobal(
    'fetch',
    vi.fn(async (path: string, init: RequestInit) => {
      calls.push({ method: init.method!, path, body: init.body ? JSON.parse(String(init.body)) : undefined });
      if (path === '/api/sales' && init.method === 'PUT' && answer) return answer(++charges);
      if (path === '/api/sales' && init.method === 'GET') return json(history);
      if (path === '/api/profile/shortcuts') return json({ shortcuts: {} });
      if (path === `/api/scan/${soap.sku}`) return json({ product: soap });
      if (path === `/api/scan/${water.sku}`) return json({ product: water });
      if (path.startsWith('/api/scan/')) return json({ code: 'code-not-found', message: 'No existe.' }, 404);
      if (path.startsWith('/api/products/')) {
        const text = decodeURIComponent(path.split('/').pop()!).toLowerCase();
        const found = [{ ...soap, priceCents: priceNow }, water].filter((p) =>
          `${p.name} ${p.sku}`.toLowerCase().includes(text),
        );
        return json(found);
      }
      if (path === '/api/sales' && init.method === 'PUT' && priceNow !== soap.priceCents) {
        return json({ code: 'payment-total-mismatch', message: 'El pago no coincide con el total.' }, 400);
      }
      if (path === '/api/sales' && init.method === 'PUT') return json(recorded);
      return json({ code: 'not-found', message: 'Not Found' }, 404);
    }),
  );
  return calls;
}

function TillWithCart() {
  return <Till session={session} sale={useKeptSale('u1')} />;
}

function renderTill() {
  return renderInApp(
    <ShellContext.Provider value={shell}>
      <TillWithCart />
    </ShellContext.Provider>,
  );
}

// Key presses carry their own times, as a scanner's and a person's do. What
// the page does not take, the browser does: a character goes into the
// focused field in place of what is selected there, and Enter in a field
// sends its form unless the form's button is disabled.
let clock = 0;
function press(key: string, at: number) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  Object.defineProperty(event, 'timeStamp', { value: at });
  const typed = (document.activeElement ?? document.body).dispatchEvent(event);
  const field = document.activeElement;
  if (!typed || !(field instanceof HTMLInputElement)) return;
  if (key.length === 1 && !field.readOnly) {
    const start = field.selectionStart ?? field.value.length;
    const value = field.value.slice(0, start) + key + field.value.slice(field.selectionEnd ?? start);
    fireEvent.change(field, { target: { value } });
    field.setSelectionRange(start + 1, start + 1);
  } else if (key === 'Enter' && field.form) {
    const button = field.form.querySelector<HTMLButtonElement>('button[type="submit"]');
    if (!button?.disabled) act(() => field.form?.requestSubmit());
  }
}

// A scanner: the code and Enter, 4 ms a key, wherever the focus is.
function scan(code: string) {
  clock += 1000;
  for (const key of [...code, 'Enter']) press(key, (clock += 4));
}

// A person: 150 ms a key.
function type(text: string) {
  for (const key of text) press(key, (clock += 150));
}

// A scanner slow enough to pass for typing: 50 ms a key, over a second after the last key.
function slowScan(code: string) {
  clock += 1200;
  for (const key of code) press(key, (clock += 50));
}

// Cobrar open over a sale of one soap, the keyboard in the cash received.
async function payForSoap(priceNow = soap.priceCents, answer?: (n: number) => Response, history: unknown[] = []) {
  const calls = serve(priceNow, answer, history);
  renderTill();
  scan(soap.sku);
  await screen.findByText('1 pz');
  press('F5', (clock += 1000));
  const pay = await screen.findByRole('dialog', { name: 'Cobrar' });
  const cash = within(pay).getByLabelText('Efectivo recibido');
  await waitFor(() => expect(document.activeElement).toBe(cash));
  const charge = within(pay).getByRole('button', { name: /^Cobrar \$/ });
  return { calls, pay, cash, charge };
}

// The id of the sale kept for the tab, which the server gets as its key.
function keptId(): string {
  return JSON.parse(sessionStorage.getItem(saleKey) ?? '{}').id;
}

const refused = (code: string, message: string, status: number, more: object = {}) =>
  json({ code, message, ...more }, status);

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  sessionStorage.clear();
});

describe('the till', () => {
  it('takes a scan with no field focused, adds one more on a second scan, and says when a code is unknown', async () => {
    serve();
    renderTill();
    scan(soap.sku);
    const lines = await screen.findByRole('table', { name: 'Productos de la venta' });
    await within(lines).findByText('1 pz');
    scan(soap.sku);
    await within(lines).findByText('2 pz');
    expect(screen.getByTestId('total').textContent).toBe('$37.00');

    scan('99999');
    await screen.findByText('Ningún producto tiene el código “99999”.');
    expect(within(lines).getAllByRole('row')).toHaveLength(2); // header and the one line
  });

  it('records a payment split between cash and card and shows the change', async () => {
    const calls = serve();
    renderTill();
    scan(soap.sku);
    scan(soap.sku);
    await screen.findByText('2 pz');

    fireEvent.keyDown(document.body, { key: 'F5' });
    const pay = await screen.findByRole('dialog', { name: 'Cobrar' });
    fireEvent.click(within(pay).getByRole('button', { name: 'Agregar otra forma de pago' }));
    fireEvent.change(within(pay).getByLabelText('Importe 2'), { target: { value: '10' } });
    fireEvent.change(within(pay).getByLabelText('Efectivo recibido'), { target: { value: '50' } });
    expect(within(pay).getByText('$23.00')).toBeTruthy(); // change on the cash part of 27.00
    const saleId = keptId();
    fireEvent.click(within(pay).getByRole('button', { name: 'Cobrar $37.00' }));

    const done = await screen.findByRole('dialog', { name: 'Venta 7 registrada' });
    expect(within(done).getByTestId('change').textContent).toBe('$23.00');
    expect(within(done).queryByText('Ya estaba registrada')).toBeNull();
    expect(calls.find((c) => c.method === 'PUT')?.body).toEqual({
      items: [{ id: 'p1', quantityMilli: 2000 }],
      payments: [
        { method: 'cash', amountCents: 2700, tenderedCents: 5000 },
        { method: 'card', amountCents: 1000 },
      ],
      allowShortage: false,
      idempotencyKey: saleId,
    });
    await waitFor(() => expect(screen.getByTestId('total').textContent).toBe('$0.00'));
  });

  it('adds a product scanned while Cobrar is open to the sale and leaves the cash received as the cashier typed it', async () => {
    const { calls, pay, cash } = await payForSoap();
    type('100');
    expect(cash).toHaveProperty('value', '100');

    scan(soap.sku);
    await within(pay).findByRole('button', { name: 'Cobrar $37.00' });
    expect(cash).toHaveProperty('value', '100');
    expect(within(pay).getByText('$63.00')).toBeTruthy(); // the change on the new total
    await screen.findByText(
      'Se agregó Jabón (código 7501) a la venta. Se había escaneado en “Efectivo recibido”, de donde se quitó.',
    );
    scan('75012345');
    await screen.findByText(
      'Ningún producto tiene el código “75012345”: se quitó de “Efectivo recibido” y no se agregó nada.',
    );
    expect(cash).toHaveProperty('value', '100');
    expect(calls.filter((c) => c.method === 'PUT')).toEqual([]);
  });

  it.each(['50,5', '20.555', '1,00', '507501000000024'])(
    'records nothing while the cash received reads %j, which is no amount',
    async (typed) => {
      const { calls, cash, charge } = await payForSoap();
      type(typed);
      expect(cash.getAttribute('aria-invalid')).toBe('true');
      expect(charge).toHaveProperty('disabled', true);
      press('Enter', (clock += 150));
      expect(calls.filter((c) => c.method === 'PUT')).toEqual([]);
      expect(cash).toHaveProperty('value', typed);
    },
  );

  it("asks whether a slow scanner's short code after the cash is the product, which then goes to the sale, and gives the cash back as typed", async () => {
    const { calls, pay, cash } = await payForSoap();
    type('50');
    slowScan(soap.sku);
    expect(cash).toHaveProperty('value', `50${soap.sku}`);
    press('Enter', (clock += 50));
    await screen.findByText('«507501»: ¿importe de $507,501.00 o el producto Jabón (código 7501)?');
    expect(calls.filter((c) => c.method === 'PUT')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Agregar Jabón' }));
    await within(pay).findByRole('button', { name: 'Cobrar $37.00' });
    expect(cash).toHaveProperty('value', '50');
    expect(calls.filter((c) => c.method === 'PUT')).toEqual([]);
    // Typed by a person, the same refused figure and Enter do nothing at all.
    const asked = calls.length;
    type(soap.sku);
    press('Enter', (clock += 150));
    expect(cash).toHaveProperty('value', `50${soap.sku}`);
    expect(calls.slice(asked)).toEqual([]);
  });

  it("takes a figure typed as fast as a scan for the cashier's when no product has it as its code, never searching it by name", async () => {
    const { calls, pay, cash, charge } = await payForSoap();
    clock += 1000;
    for (const [key, gap] of [...'1500'].map((k, i) => [k, [55, 80, 60, 70][i]] as const)) press(key, (clock += gap));
    const asked = calls.length;
    press('Enter', (clock += 65));
    await waitFor(() => expect(calls.slice(asked).map((c) => c.path)).toEqual(['/api/scan/1500']));
    expect(cash).toHaveProperty('value', '1500');
    // The change it leaves is refused before anything is sent, as typed.
    await within(pay).findByText(/deja un cambio de \$1,481\.50/);
    expect(charge).toHaveProperty('disabled', true);
    expect(screen.getByTestId('total').textContent).toBe('$18.50');
    expect(calls.filter((c) => c.method === 'PUT' || c.path.startsWith('/api/products/'))).toEqual([]);
  });

  it('takes out of the cash received the whole run a wobbling scan ended, and adds only the product of that code', async () => {
    const { calls, pay, cash } = await payForSoap();
    type('20');
    // 70 to 90 ms a key, one pause of 120 ms; the first key 600 ms after the cashier's.
    const gaps = [600, 80, 90, 70, 120, 80, 90, 70, 80, 90, 70, 80, 90];
    [...water.sku].forEach((key, i) => press(key, (clock += gaps[i])));
    press('Enter', (clock += 80));
    await within(pay).findByRole('button', { name: 'Cobrar $32.50' });
    await screen.findByText(
      'Se agregó Agua purificada 1500 ml (código 7501055300075) a la venta. Se había escaneado en “Efectivo recibido”, de donde se quitó. Lo escrito antes en ese campo también se quitó: escríbelo de nuevo.',
    );
    expect(cash).toHaveProperty('value', '');
    expect(calls.filter((c) => c.method === 'PUT' || c.path.startsWith('/api/products/'))).toEqual([]);
  });

  it('reads the products again when the server prices the sale otherwise, and shows what changed', async () => {
    const { pay, charge } = await payForSoap(2000);
    fireEvent.click(charge);
    await within(pay).findByText('Jabón cambió de $18.50 a $20.00');
    await within(pay).findByRole('button', { name: 'Cobrar $20.00' });
  });

  it.each([
    ['3', '3 pz'],
    ['12', '12 pz'],
  ])('replaces the quantity of a line by the %s typed over it', async (typed, shown) => {
    serve();
    renderTill();
    scan(soap.sku);
    fireEvent.click(await screen.findByRole('button', { name: /1 pz de Jabón: cambiar la cantidad/ }));
    const dialog = await screen.findByRole('dialog', { name: 'Jabón' });
    const field = within(dialog).getByLabelText('Cantidad (piezas)');
    await waitFor(() => expect(document.activeElement).toBe(field));
    type(typed);
    press('Enter', (clock += 150));
    await screen.findByRole('button', { name: new RegExp(`^${shown} de Jabón`) });
  });

  it('asks again at once for a sale whose answer was lost, with the same key, and shows it was recorded already', async () => {
    const replayed = new Response(JSON.stringify(recorded), {
      headers: { 'Content-Type': 'application/json', 'Idempotent-Replayed': 'true' },
    });
    const { calls, charge } = await payForSoap(soap.priceCents, (n) => {
      if (n === 1) throw new TypeError('Failed to fetch');
      return replayed;
    });
    type('50');
    fireEvent.click(charge);
    const done = await screen.findByRole('dialog', { name: 'Venta 7 registrada' });
    expect(within(done).getByText(/ya se había registrado con el folio 7: no se registró otra vez/)).toBeTruthy();
    const sent = calls.filter((c) => c.method === 'PUT').map((c) => c.body);
    expect(sent).toHaveLength(2);
    expect(sent[1]).toEqual(sent[0]);
    expect(sent[0]).toMatchObject({ idempotencyKey: expect.stringMatching(/^[0-9a-f]{32}$/) });
    expect(calls.some((c) => c.method === 'GET' && c.path === '/api/sales')).toBe(false);
  });

  it('lets the cashier charge again, under the same key, when the answer stays lost', async () => {
    const { calls, pay, charge } = await payForSoap(soap.priceCents, (n) => {
      if (n <= 2) throw new TypeError('Failed to fetch');
      return json(recorded);
    });
    const saleId = keptId();
    type('50');
    fireEvent.click(charge);
    await within(pay).findByText(/No se pudo confirmar si la venta se registró/);
    await waitFor(() => expect(charge).toHaveProperty('disabled', false));
    fireEvent.click(charge);
    await screen.findByRole('dialog', { name: 'Venta 7 registrada' });
    const keys = calls
      .filter((c) => c.method === 'PUT')
      .map((c) => (c.body as { idempotencyKey: string }).idempotencyKey);
    expect(keys).toEqual([saleId, saleId, saleId]);
  });

  it('sends a sale a restore turned away again a moment later, under the same key, saying why meanwhile', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const message = 'Se está restaurando un respaldo de los datos de la tienda; intenta de nuevo en un momento.';
      const { calls, pay, charge } = await payForSoap(soap.priceCents, (n) =>
        n <= 2 ? refused('restore-in-progress', message, 503) : json(recorded),
      );
      const saleId = keptId();
      type('50');
      fireEvent.click(charge);
      const alert = await within(pay).findByRole('alert');
      expect(alert.textContent).toContain(message);
      expect(alert.textContent).toContain('La venta no se registró todavía: se vuelve a cobrar sola en unos segundos.');
      await act(() => vi.advanceTimersByTimeAsync(2000));
      await waitFor(() => expect(calls.filter((c) => c.method === 'PUT')).toHaveLength(2));
      await act(() => vi.advanceTimersByTimeAsync(2000));
      await screen.findByRole('dialog', { name: 'Venta 7 registrada' });
      const keys = calls
        .filter((c) => c.method === 'PUT')
        .map((c) => (c.body as { idempotencyKey: string }).idempotencyKey);
      expect(keys).toEqual([saleId, saleId, saleId]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('drops what the server says this sale recorded already, keeping what was added since as a new sale', async () => {
    const earlier = {
      ...recorded,
      id: 'v0',
      folio: 6,
      items: [
        {
          id: 'i1',
          productId: soap.id,
          productName: soap.name,
          unitPriceCents: 1850,
          unit: 'piece',
          quantityMilli: 1000,
          subtotalCents: 1850,
        },
      ],
    };
    const { calls, pay } = await payForSoap(
      soap.priceCents,
      (n) =>
        n === 1
          ? refused(
              'sale-already-recorded',
              'Esta venta ya se registró con el folio 6; no se registró de nuevo.',
              409,
              {
                folio: 6,
                saleId: 'v0',
              },
            )
          : json(recorded),
      [earlier],
    );
    // The soap rung up once more since the copy of this sale was recorded.
    scan(soap.sku);
    const charge = await within(pay).findByRole('button', { name: 'Cobrar $37.00' });
    const first = keptId();
    type('50');
    fireEvent.click(charge);
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Cobrar' })).toBeNull());
    await screen.findByText(
      'La venta 6 ya se había cobrado y se quitó de esta pestaña; queda lo que se agregó aquí después.',
    );
    expect(screen.getByTestId('total').textContent).toBe('$18.50');
    expect(keptId()).not.toBe(first);

    // The soap left is a sale of its own, under a key of its own.
    press('F5', (clock += 1000));
    const again = await screen.findByRole('dialog', { name: 'Cobrar' });
    fireEvent.click(within(again).getByRole('button', { name: 'Cobrar $18.50' }));
    await screen.findByRole('dialog', { name: 'Venta 7 registrada' });
    const sent = calls
      .filter((c) => c.method === 'PUT')
      .map((c) => c.body as { idempotencyKey: string; items: unknown });
    expect(sent[0].idempotencyKey).toBe(first);
    expect(sent[1].idempotencyKey).not.toBe(first);
    expect(sent[1].items).toEqual([{ id: soap.id, quantityMilli: 1000 }]);
  });

  it('opens the help over an open window on F1, and leaves the window as it was', async () => {
    serve();
    renderTill();
    fireEvent.click(screen.getByRole('button', { name: 'Elegir' }));
    const picker = await screen.findByRole('dialog', { name: 'Cliente de la venta' });
    const search = within(picker).getByLabelText('Buscar cliente');
    fireEvent.change(search, { target: { value: 'Jos' } });
    expect(fireEvent.keyDown(search, { key: 'F1' })).toBe(false);
    await screen.findByRole('dialog', { name: 'Ayuda' });
    expect(screen.getByRole('dialog', { name: 'Cliente de la venta' })).toBe(picker);
    // Escape closes the help alone.
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Ayuda' })).toBeNull());
    expect(screen.getByRole('dialog', { name: 'Cliente de la venta' })).toBe(picker);
    expect(search).toHaveProperty('value', 'Jos');
  });

  it('keeps the counter keys from the browser while a dialog is open, so F5 never reloads away a sale', async () => {
    serve();
    renderTill();
    fireEvent.click(screen.getByRole('button', { name: 'Elegir' }));
    const picker = await screen.findByRole('dialog', { name: 'Cliente de la venta' });
    expect(fireEvent.keyDown(within(picker).getByLabelText('Buscar cliente'), { key: 'F5' })).toBe(false);
    expect(fireEvent.keyDown(within(picker).getByLabelText('Buscar cliente'), { key: '-' })).toBe(true);
  });
});
