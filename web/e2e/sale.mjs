// A day at the counter against the real server: open the shift, ring up a
// sale by scanning and searching, take a split payment with change, return
// part of it, close the shift; then the panel's cash and customer screens.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { screenshots } from './harness.mjs';

export const soap = { name: 'Jabón de barra', code: '7501000000017', priceCents: 1850 };
export const ham = { name: 'Jamón de pierna', code: 'JAMON-1', priceCents: 18999 };

// Products are put straight into the store file, the way the server's own
// store tests seed them.
function seedProducts(dataDir) {
  const sql = `
    INSERT INTO providers (id, tenant_id, name, phone, created_at) VALUES ('e2e-prov', 'local', 'Abarrotes del Centro', '', 1);
    INSERT INTO products (id, tenant_id, provider_id, name, description, sku, price_cents, unit, stock_milli, min_stock_milli, created_at)
      VALUES ('e2e-soap', 'local', 'e2e-prov', '${soap.name}', '', '${soap.code}', ${soap.priceCents}, 'piece', 40000, 0, 1),
             ('e2e-ham', 'local', 'e2e-prov', '${ham.name}', '', '${ham.code}', ${ham.priceCents}, 'kg', 8000, 0, 1);`;
  execFileSync('sqlite3', ['-cmd', '.timeout 5000', join(dataDir, 'telk.db'), sql]);
}

const seeded = [
  { id: 'e2e-soap', kind: 'simple', name: soap.name, sku: soap.code, priceCents: soap.priceCents, unit: 'piece', stockMilli: 40000 },
  { id: 'e2e-ham', kind: 'simple', name: ham.name, sku: ham.code, priceCents: ham.priceCents, unit: 'kg', stockMilli: 8000 },
];

export const catalogueRoutes = ['/api/scan/x', '/api/products/x'];

// Until the server serves the catalogue's scan and search, the run answers
// them for the products it seeded, so the sale itself still goes through the
// server's own checkout.
export async function standInCatalogue(page) {
  const reply = (route, body, status = 200) =>
    route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
  const last = (route) => decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop());
  await page.route(/\/api\/scan\/[^/]+$/, (route) => {
    const product = seeded.find((p) => p.sku === last(route));
    return product
      ? reply(route, { product })
      : reply(route, { code: 'code-not-found', message: `Ningún producto tiene el código "${last(route)}".` }, 404);
  });
  await page.route(/\/api\/products\/[^/]+$/, (route) =>
    reply(route, seeded.filter((p) => p.name.toLowerCase().includes(last(route).toLowerCase()))),
  );
}

// The routes the counter needs, answered by the server rather than by its
// file server's not-found.
export async function missingRoutes(page, url, probes = ['/api/cash-sessions/current', '/api/sales', '/api/customers', ...catalogueRoutes]) {
  const missing = [];
  for (const path of probes) {
    const reply = await page.request.get(url + path);
    if (reply.status() === 404 && (await reply.json().catch(() => ({}))).code === 'not-found') missing.push(path);
  }
  return missing;
}

const money = (cents) => `$${(cents / 100).toFixed(2).replace(/\B(?=(\d{3})+(?!\d))/g, ',')}`;

async function dialog(page, title) {
  const d = page.getByRole('dialog', { name: title });
  await d.waitFor();
  return d;
}

export const saleFlows = [
  [
    'the counter asks for the opening float, then opens the shift',
    async ({ page, url, server, shots }) => {
      seedProducts(server.dataDir);
      await page.goto(`${url}/#/caja`);
      await page.getByRole('heading', { name: 'Abrir turno' }).waitFor();
      await screenshots(page, shots, 'counter-open-shift');
      await page.getByLabel('Fondo inicial').fill('500');
      await page.getByRole('button', { name: 'Abrir turno' }).click();
      await page.getByLabel('Buscar producto o escanear código').waitFor();
    },
  ],
  [
    'a scan needs no click first; search as you type; a bulk product by weight',
    async ({ page, shots }) => {
      const lines = page.getByRole('table', { name: 'Productos de la venta' });
      await page.locator('body').click({ position: { x: 5, y: 300 } });
      for (let i = 0; i < 2; i++) {
        await page.keyboard.type(soap.code);
        await page.keyboard.press('Enter');
        await lines.getByText(i === 0 ? '1 pz' : '2 pz').waitFor();
      }
      await page.keyboard.type('jam');
      await page.getByRole('option', { name: new RegExp(ham.name) }).click();
      const qty = await dialog(page, ham.name);
      await qty.getByLabel('Cantidad (kilos)').fill('0.5');
      await qty.getByRole('button', { name: 'Agregar' }).click();
      await lines.getByText('0.500 kg').waitFor();
      // 2 × 18.50 + half a kilo at 189.99, rounded half up
      assert.equal(await page.getByTestId('total').textContent(), money(2 * 1850 + 9500));
      await screenshots(page, shots, 'counter-sale');
    },
  ],
  [
    'a split payment between card and cash gives the change',
    async ({ page, shots }) => {
      await page.keyboard.press('F5');
      const pay = await dialog(page, 'Cobrar');
      await pay.getByRole('button', { name: 'Agregar otra forma de pago' }).click();
      await pay.getByLabel('Importe 2').fill('100');
      await pay.getByLabel('Efectivo recibido').fill('50');
      await pay.getByText(money(5000 - 3200)).first().waitFor(); // cash part 32.00 of 132.00
      await screenshots(page, shots, 'counter-pay');
      await pay.getByRole('button', { name: /^Cobrar/ }).click();
      const done = await dialog(page, 'Venta 1 registrada');
      assert.equal(await done.getByTestId('change').textContent(), money(1800));
      await done.getByRole('button', { name: 'Nueva venta' }).click();
      assert.equal(await page.getByTestId('total').textContent(), money(0));
    },
  ],
  [
    'part of the sale comes back in cash',
    async ({ page, shots }) => {
      await page.keyboard.press('F9');
      const sales = await dialog(page, 'Ventas del turno');
      await sales.getByRole('button', { name: 'Ver' }).first().click();
      const sale = await dialog(page, 'Venta 1');
      await sale.getByLabel(`Devolver de ${soap.name}`).fill('1');
      await sale.getByText('En efectivo', { exact: true }).click();
      await sale.getByRole('button', { name: 'Registrar devolución' }).click();
      assert.equal(await sale.getByTestId('refund-cash').textContent(), money(soap.priceCents));
      await screenshots(page, shots, 'counter-return');
      await page.keyboard.press('Escape');
    },
  ],
  [
    'a sale on credit to a customer registered at the counter, then a payment on the account',
    async ({ page, shots }) => {
      await page.locator('body').click({ position: { x: 5, y: 300 } });
      await page.keyboard.type(soap.code);
      await page.keyboard.press('Enter');
      await page.getByRole('table', { name: 'Productos de la venta' }).getByText('1 pz').waitFor();

      await page.getByRole('complementary', { name: 'Cobro' }).getByRole('button', { name: 'Elegir' }).click();
      const picker = await dialog(page, 'Cliente de la venta');
      await picker.getByLabel('Buscar cliente').fill('José Núñez');
      await picker.getByRole('button', { name: 'Registrar un cliente nuevo' }).click();
      await picker.getByLabel('Teléfono').fill('5512345678');
      await picker.getByRole('button', { name: 'Registrar y elegir' }).click();
      await page.getByRole('complementary', { name: 'Cobro' }).getByText('José Núñez').waitFor();

      await page.keyboard.press('F5');
      const pay = await dialog(page, 'Cobrar');
      await pay.getByLabel('Forma de pago 1').click();
      await page.getByRole('option', { name: 'A crédito' }).click();
      await pay.getByRole('button', { name: `Cobrar ${money(soap.priceCents)}` }).click();
      const done = await dialog(page, 'Venta 2 registrada');
      await done.getByRole('button', { name: 'Nueva venta' }).click();

      await page.getByRole('complementary', { name: 'Cobro' }).getByRole('button', { name: 'Elegir' }).click();
      const again = await dialog(page, 'Cliente de la venta');
      await again.getByLabel('Buscar cliente').fill('José');
      await again.getByRole('row', { name: /José Núñez/ }).getByRole('button', { name: 'Elegir' }).click();
      await page.getByRole('complementary', { name: 'Cobro' }).getByText(`Debe ${money(soap.priceCents)}`).waitFor();
      await page.keyboard.press('F8');
      const account = await dialog(page, 'José Núñez');
      await account.getByLabel('Importe del abono').fill('10');
      await account.getByRole('button', { name: 'Registrar abono' }).click();
      await account.getByRole('alert', { name: 'Abono registrado' }).getByText(money(soap.priceCents - 1000)).waitFor();
      await screenshots(page, shots, 'counter-account');
      await page.keyboard.press('Escape');
    },
  ],
  [
    'closing the shift with the cash counted',
    async ({ page, shots }) => {
      await page.getByRole('button', { name: /Caja y turno/ }).click();
      const cash = await dialog(page, 'Caja y turno');
      await cash.getByRole('tab', { name: 'Cerrar turno' }).click();
      await screenshots(page, shots, 'counter-close');
      await cash.getByText('Escribir el total').click();
      // opening 500 + the sale's cash part 32.00 - the refund 18.50 + the payment on account 10.00
      await cash.getByLabel('Efectivo contado').fill('523.50');
      await cash.getByRole('button', { name: 'Cerrar turno' }).click();
      const closed = await dialog(page, 'Turno cerrado');
      await closed.getByText('Diferencia').waitFor();
      await screenshots(page, shots, 'counter-closed');
      await closed.getByRole('button', { name: 'Listo' }).click();
      await page.getByRole('heading', { name: 'Abrir turno' }).waitFor();
    },
  ],
  [
    'the panel: the closed shift and its cut, the customer\'s ledger, CSV statement and receivables',
    async ({ page, url, shots }) => {
      await page.goto(`${url}/#/cortes`);
      await page.getByRole('table', { name: 'Turnos' }).getByText('Cerrado').waitFor();
      await screenshots(page, shots, 'cash-sessions');
      await page.getByRole('table', { name: 'Turnos' }).getByRole('link').first().click();
      await page.getByRole('heading', { name: 'Corte de caja' }).waitFor();
      await screenshots(page, shots, 'cash-report');

      await page.goto(`${url}/#/clientes`);
      await page.getByRole('link', { name: 'José Núñez' }).click();
      assert.equal(await page.getByTestId('balance').textContent(), `Debe ${money(soap.priceCents - 1000)}`);
      const ledger = page.getByRole('table', { name: 'Movimientos de la cuenta' });
      await ledger.getByText('Compra a crédito · venta 2').waitFor();
      await ledger.getByText('Abono', { exact: true }).waitFor();
      await screenshots(page, shots, 'customer');
      const [csv] = await Promise.all([
        page.waitForEvent('download'),
        page.getByRole('button', { name: 'Descargar CSV' }).click(),
      ]);
      assert.equal(csv.suggestedFilename(), 'estado-cuenta_jose-nunez.csv');

      await page.getByRole('button', { name: '← Clientes' }).click();
      await page.getByRole('tab', { name: 'Cuentas por cobrar' }).click();
      await page.getByRole('table', { name: 'Cuentas por cobrar' }).getByText('José Núñez').waitFor();
      await screenshots(page, shots, 'receivables');
      await page.getByRole('tab', { name: 'Clientes' }).click();
      await page.getByRole('button', { name: 'Nuevo cliente' }).click();
      const form = await dialog(page, 'Nuevo cliente');
      await form.getByLabel('Nombre').fill('María López');
      await form.getByRole('button', { name: 'Guardar' }).click();
      await page.getByRole('link', { name: 'María López' }).waitFor();
    },
  ],
];
