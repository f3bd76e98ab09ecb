import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import type { Sale } from '../../api/sales';
import { ShellContext, type ShellState } from '../../app/shellContext';
import { renderInApp } from '../../testing/render';
import { SalesDialog } from './SalesDialog';

const shell = { config: { timezone: 'America/Mexico_City' } } as unknown as ShellState;

const sale: Sale = {
  id: 'v1',
  folio: 3,
  userId: 'u1',
  user: 'Ana',
  createdAt: 0,
  totalCents: 30700,
  paidCents: 30700,
  paymentMethod: 'card',
  customerId: 'c1',
  customerName: 'José',
  payments: [{ method: 'card', amountCents: 30700, tenderedCents: 0 }],
  items: [
    {
      id: 'i1',
      productId: 'p1',
      productName: 'Jabón',
      unitPriceCents: 1850,
      unit: 'piece',
      quantityMilli: 2000,
      subtotalCents: 3700,
      returnedMilli: 1000,
    },
    {
      id: 'i2',
      productId: 'p1',
      productName: 'Jabón',
      unitPriceCents: 20000,
      unit: 'piece',
      quantityMilli: 24000,
      subtotalCents: 20000,
      presentationId: 'pr1',
      presentationName: 'Caja x12',
      presentationCount: 1,
    },
    {
      id: 'i3',
      productId: 'p2',
      productName: 'Jamón',
      unitPriceCents: 18999,
      unit: 'kg',
      quantityMilli: 372,
      subtotalCents: 7000,
    },
  ],
};

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

it('returns what is typed per line, in each line’s own measure, to the sale’s customer account', async () => {
  const posted: unknown[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (path: string, init: RequestInit) => {
      const reply = (body: unknown, status = 200) =>
        new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
      if (path === '/api/sales') return reply([sale]);
      if (path === '/api/sales/v1/returns' && init.method === 'POST') {
        posted.push(JSON.parse(String(init.body)));
        return reply(
          {
            id: 'r1',
            saleId: 'v1',
            saleFolio: 3,
            folio: 1,
            createdAt: 0,
            refundKind: 'account',
            totalCents: 3700,
            cashCents: 0,
            accountCents: 3700,
            fullyReturned: false,
          },
          201,
        );
      }
      return reply([]);
    }),
  );
  renderInApp(
    <ShellContext.Provider value={shell}>
      <SalesDialog onClose={() => {}} />
    </ShellContext.Provider>,
  );

  fireEvent.click(await screen.findByRole('button', { name: 'Ver' }));
  const detail = await screen.findByRole('dialog', { name: 'Venta 3' });
  const fields = within(detail).getAllByRole('textbox', { name: /Devolver de/ });
  expect(fields.map((f) => f.getAttribute('placeholder'))).toEqual(['máx. 1', 'máx. 1', 'máx. 0.372']);
  expect(document.activeElement).toBe(fields[0]);
  // More than is left is refused on the line, saying what is left.
  fireEvent.change(fields[0], { target: { value: '2' } });
  within(detail).getByText('Queda 1 pz por devolver.');
  expect(within(detail).getByRole('button', { name: 'Registrar devolución' })).toHaveProperty('disabled', true);
  fireEvent.change(fields[0], { target: { value: '1' } });
  fireEvent.change(fields[1], { target: { value: '1' } });
  fireEvent.change(fields[2], { target: { value: '0.2' } });
  // What is left of the first two lines, and 0.200 of 0.372 kg for $70.00 rounded half up.
  expect(within(detail).getByTestId('refund-total').textContent).toBe('$274.63');
  fireEvent.click(within(detail).getByRole('button', { name: 'Registrar devolución' }));

  await within(detail).findByText('Devolución 1 registrada');
  // The keyboard goes on to the receipt, not to the page behind.
  expect(document.activeElement).toBe(within(detail).getByRole('button', { name: 'Imprimir comprobante' }));
  expect(posted).toEqual([
    {
      items: [
        { saleItemId: 'i1', quantityMilli: 1000 },
        { saleItemId: 'i2', presentationCount: 1 },
        { saleItemId: 'i3', quantityMilli: 200 },
      ],
      refundKind: 'account',
      customerId: 'c1',
    },
  ]);
});
