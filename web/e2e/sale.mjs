// A day at the counter against the real server: open the shift, ring up a
// sale by scanning and searching, take a split payment with change, return
// part of it, close the shift; then the panel's cash and customer screens.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import {
    axeCheck,
    emulateNetwork,
    money,
    newTab,
    ownSales,
    saleLines,
    scan,
    screenshots,
    shownWhole,
    typeAsPerson,
} from './harness.mjs';
import { cheese, ham, oil, rice, soap } from './products.mjs';
import { scannerFlows } from './scanner.mjs';
import { shortCodeCounterFlows, shortCodeShiftFlows } from './shortCodes.mjs';
import { closeAndOpenAmountFlows, counterAmountFlows, counterFieldFlows, openShiftFieldFlows } from './scanFields.mjs';

export { ham, soap };

// Products are put straight into the store file, the way the server's own
// store tests seed them.
function seedProducts(dataDir) {
    const sql = `
    INSERT INTO providers (id, tenant_id, name, phone, created_at) VALUES ('e2e-prov', 'local', 'Abarrotes del Centro', '', 1);
    INSERT INTO products (id, tenant_id, provider_id, name, description, sku, price_cents, unit, stock_milli, min_stock_milli, created_at)
      VALUES ('e2e-soap', 'local', 'e2e-prov', '${soap.name}', '', '${soap.code}', ${soap.priceCents}, 'piece', 40000, 0, 1),
             ('e2e-ham', 'local', 'e2e-prov', '${ham.name}', '', '${ham.code}', ${ham.priceCents}, 'kg', 8000, 0, 1),
             ('e2e-rice', 'local', 'e2e-prov', '${rice.name}', '', '${rice.code}', ${rice.priceCents}, 'piece', 2000, 0, 1),
             ('e2e-oil', 'local', 'e2e-prov', '${oil.name}', '', '${oil.code}', ${oil.priceCents}, 'piece', 30000, 0, 1),
             ('e2e-cheese', 'local', 'e2e-prov', '${cheese.name}', '', '${cheese.code}', ${cheese.priceCents}, 'kg', 1000, 0, 1);`;
    execFileSync('sqlite3', ['-cmd', '.timeout 5000', join(dataDir, 'telk.db'), sql]);
}

const seeded = [
    {
        id: 'e2e-soap',
        kind: 'simple',
        name: soap.name,
        sku: soap.code,
        priceCents: soap.priceCents,
        unit: 'piece',
        stockMilli: 40000,
    },
    {
        id: 'e2e-ham',
        kind: 'simple',
        name: ham.name,
        sku: ham.code,
        priceCents: ham.priceCents,
        unit: 'kg',
        stockMilli: 8000,
    },
    {
        id: 'e2e-rice',
        kind: 'simple',
        name: rice.name,
        sku: rice.code,
        priceCents: rice.priceCents,
        unit: 'piece',
        stockMilli: 2000,
    },
    {
        id: 'e2e-oil',
        kind: 'simple',
        name: oil.name,
        sku: oil.code,
        priceCents: oil.priceCents,
        unit: 'piece',
        stockMilli: 30000,
    },
    {
        id: 'e2e-cheese',
        kind: 'simple',
        name: cheese.name,
        sku: cheese.code,
        priceCents: cheese.priceCents,
        unit: 'kg',
        stockMilli: 1000,
    },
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
            : reply(
                  route,
                  { code: 'code-not-found', message: `Ningún producto tiene el código "${last(route)}".` },
                  404,
              );
    });
    await page.route(/\/api\/products\/[^/]+$/, (route) =>
        reply(
            route,
            seeded.filter((p) => p.name.toLowerCase().includes(last(route).toLowerCase())),
        ),
    );
}

// The routes the counter needs, answered by the server rather than by its
// file server's not-found.
export async function missingRoutes(
    page,
    url,
    probes = ['/api/cash-sessions/current', '/api/sales', '/api/customers', ...catalogueRoutes],
) {
    const missing = [];
    for (const path of probes) {
        const reply = await page.request.get(url + path);
        if (reply.status() === 404 && (await reply.json().catch(() => ({}))).code === 'not-found') missing.push(path);
    }
    return missing;
}

async function dialog(page, title) {
    const d = page.getByRole('dialog', { name: title });
    await d.waitFor();
    return d;
}

// F5's payment dialog once the cash received has the keyboard: keys sent
// before that would go to the counter.
export const openPayment = async (page) => {
    await page.keyboard.press('F5');
    const pay = await dialog(page, 'Cobrar');
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Efectivo recibido');
    return pay;
};

const lineOf = (page, name) => saleLines(page).getByRole('row', { name: new RegExp(name) });

// The owner changes a product's price through the API.
const setPrice = (page, id, priceCents) =>
    page.evaluate(
        async ([id, priceCents]) => {
            const auth = { Authorization: `Bearer ${localStorage.getItem('quorvane.token')}` };
            const all = await (await fetch('/api/products', { headers: auth })).json();
            const p = all.find((x) => x.id === id);
            const body = {
                id,
                name: p.name,
                description: p.description || p.name,
                sku: p.sku,
                priceCents,
                unit: p.unit,
                minStockMilli: p.minStockMilli,
                targetStockMilli: p.targetStockMilli,
                idProvider: p.provider?.id ?? '',
                providerIds: (p.providers ?? []).map((x) => x.id),
                externalId: p.externalId ?? '',
            };
            const reply = await fetch('/api/products', {
                method: 'PUT',
                headers: { ...auth, 'Content-Type': 'application/json' },
                body: JSON.stringify(body),
            });
            await reply.text(); // read whole, so the reload that follows cuts nothing short
            return reply.status;
        },
        [id, priceCents],
    );

// Another tab of the browser at the counter; given `storage`, a duplicate
// of a tab with that session storage.
async function counterTab(page, url, problems, storage) {
    const tab = await newTab(page, problems);
    await tab.goto(`${url}/#/caja`);
    await tab.getByLabel('Buscar producto o escanear código').waitFor();
    if (storage) {
        await tab.evaluate((entries) => {
            for (const [key, value] of JSON.parse(entries)) sessionStorage.setItem(key, value);
        }, storage);
        await tab.reload();
        await tab.getByLabel('Buscar producto o escanear código').waitFor();
    }
    return tab;
}

const focusedLabel = (page) =>
    page.evaluate(
        () => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent ?? '',
    );
const emptyCart = (page) => page.getByText('Escanea un producto o búscalo por nombre.').waitFor();

// From the Enter that charges to the first frame showing "Venta N
// registrada", as the page itself clocks them: the key press's own time and
// the animation frame after the title changed.
async function timeCharge(page) {
    await page.evaluate(() => {
        window.__charge = new Promise((resolve) => {
            let pressed;
            addEventListener('keydown', (e) => e.key === 'Enter' && (pressed = e.timeStamp), {
                capture: true,
                once: true,
            });
            const seen = new MutationObserver(() => {
                const title = document.querySelector('[role="dialog"] h2');
                if (!/^Venta \d+ registrada$/.test(title?.textContent ?? '')) return;
                seen.disconnect();
                requestAnimationFrame((frame) => resolve(frame - pressed));
            });
            seen.observe(document.body, { subtree: true, childList: true, characterData: true });
        });
    });
    await page.keyboard.press('Enter');
    return page.evaluate(() => window.__charge);
}

export const keyboardFlows = [
    [
        "the counter's cold load over a shop's Wi-Fi (1.6 Mbps, 150 ms) up to the first scan accepted",
        async ({ page, url }) => {
            await page.goto('about:blank');
            const cdp = await emulateNetwork(page, { kbps: 1600, latencyMs: 150 });
            await cdp.send('Network.clearBrowserCache');
            const started = Date.now();
            await page.goto(`${url}/#/caja`, { waitUntil: 'commit' });
            await page.getByLabel('Buscar producto o escanear código').waitFor();
            const shown = Date.now() - started;
            await scan(page, soap.code);
            await saleLines(page).getByText('1 pz').waitFor();
            const accepted = Date.now() - started;
            const entries = await page.evaluate(() =>
                [...performance.getEntriesByType('navigation'), ...performance.getEntriesByType('resource')].map(
                    (e) => ({
                        name: e.name,
                        bytes: e.transferSize ?? 0,
                        body: e.decodedBodySize ?? 0,
                    }),
                ),
            );
            await cdp.send('Network.emulateNetworkConditions', {
                offline: false,
                latency: 0,
                downloadThroughput: -1,
                uploadThroughput: -1,
            });
            const kB = (n) => Math.round(n / 1024);
            const sent = entries.reduce((sum, e) => sum + e.bytes, 0);
            const body = entries.reduce((sum, e) => sum + e.body, 0);
            console.log(
                `load counter cold over 1.6 Mbps / 150 ms: search ready at ${shown} ms, first scan accepted at ${accepted} ms ` +
                    `(aim 3000 ms); ${entries.length} requests, ${kB(sent)} kB transferred for ${kB(body)} kB of files`,
            );
            const budget = Number(process.env.QV_E2E_LOAD_BUDGET_MS ?? 0);
            if (budget > 0) assert.ok(accepted <= budget, `first scan accepted at ${accepted} ms, over ${budget} ms`);
            await page.keyboard.press('Delete');
            await emptyCart(page);
        },
    ],
    [
        'Cobrar takes the keyboard: F5 lands in the cash received, F6 and F7 at once, Enter charges, the next scan starts a sale',
        async ({ page, shots }) => {
            await scan(page, soap.code);
            await saleLines(page).getByText('1 pz').waitFor();
            await axeCheck(page, 'counter', { moderate: true });

            const pay = await openPayment(page);
            assert.equal(await pay.getByRole('button', { name: 'Cerrar' }).count(), 1);
            await axeCheck(page, 'payment dialog', { moderate: true });

            // Each key press is awaited as the value it shows: the page redraws after the key.
            const methodBecomes = (want) =>
                page.waitForFunction(
                    (want) => document.querySelector('input[aria-label="Forma de pago 1"]')?.value === want,
                    want,
                );
            await page.keyboard.press('F6');
            await methodBecomes('Tarjeta');
            await page.keyboard.press('F6');
            await methodBecomes('Transferencia');
            await page.keyboard.press('F6');
            await methodBecomes('Efectivo');
            await page.keyboard.press('F7');
            assert.equal(await focusedLabel(page), 'Efectivo recibido');
            // Short of the total: no change is shown.
            await typeAsPerson(page, '10');
            await pay.getByText('El efectivo recibido no cubre su parte.').waitFor();
            assert.equal(await pay.getByText('Cambio', { exact: true }).count(), 0);
            await page.keyboard.press('Backspace');
            await page.keyboard.press('Backspace');
            await typeAsPerson(page, '20');
            await pay.getByText(money(150)).waitFor();
            await page.keyboard.press('Enter');

            const done = page.getByRole('dialog', { name: /^Venta \d+ registrada$/ });
            await done.waitFor();
            assert.equal(await done.getByTestId('change').textContent(), money(150));
            await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]') !== null);
            await screenshots(page, shots, 'counter-sale-done');
            // The scanner starts the next sale over the receipt.
            await scan(page, rice.code);
            await done.waitFor({ state: 'detached' });
            await saleLines(page)
                .getByRole('row', { name: new RegExp(rice.name) })
                .getByText('1 pz')
                .waitFor();
            assert.equal(await saleLines(page).getByRole('row').count(), 2);
        },
    ],
    [
        'scans never merge: a missed code empties the field, three quick scans over a slow link add three lines in order',
        async ({ page, shots }) => {
            await page.getByRole('button', { name: `Quitar ${rice.name}` }).click();
            await emptyCart(page);
            const search = page.getByLabel('Buscar producto o escanear código');
            await page.locator('body').click({ position: { x: 5, y: 300 } });
            await scan(page, '0000000000000');
            await page.getByText('Ningún producto tiene el código “0000000000000”.').waitFor();
            assert.equal(await search.inputValue(), '');

            const cdp = await emulateNetwork(page, { kbps: 100_000, latencyMs: 150 });
            for (const p of [soap, rice, oil]) {
                await scan(page, p.code);
                await page.waitForTimeout(50); // the scanner's pace, not a wait for the page
            }
            await saleLines(page)
                .getByRole('row', { name: new RegExp(oil.name) })
                .waitFor();
            await cdp.send('Network.emulateNetworkConditions', {
                offline: false,
                latency: 0,
                downloadThroughput: -1,
                uploadThroughput: -1,
            });
            const names = await saleLines(page).locator('tbody tr td:first-child').allTextContents();
            assert.deepEqual(
                names.map((n) => n.split('Solo hay')[0].trim()),
                [soap.name, rice.name, oil.name],
            );
            assert.equal(await search.inputValue(), '');
            await screenshots(page, shots, 'counter-three-scans');
        },
    ],
    [
        'over stock: a piece offers no override, a bulk product may be sold anyway; quantities read as written',
        async ({ page, shots }) => {
            const riceRow = saleLines(page).getByRole('row', { name: new RegExp(rice.name) });
            await riceRow.getByRole('button', { name: `Una más de ${rice.name}` }).click();
            await riceRow.getByRole('button', { name: `Una más de ${rice.name}` }).click();
            await riceRow.getByText('Solo hay 2 pz en existencia.').waitFor();
            // On a phone the note under the name leaves the line's buttons in view.
            await page.setViewportSize({ width: 390, height: 844 });
            for (const action of ['Una menos de', 'Una más de', 'Quitar']) {
                await shownWhole(riceRow.getByRole('button', { name: `${action} ${rice.name}` }));
            }
            await screenshots(page, shots, 'counter-stock-note');
            await page.setViewportSize({ width: 1280, height: 800 });
            let pay = await openPayment(page);
            await page.keyboard.press('Enter');
            await pay.getByText(/No hay suficiente stock de Arroz/).waitFor();
            await pay.getByText(/corrige la cantidad/).waitFor();
            assert.equal(await pay.getByRole('button', { name: 'Vender de todos modos' }).count(), 0);
            await screenshots(page, shots, 'counter-short-piece');
            await page.keyboard.press('Escape');
            await riceRow.getByRole('button', { name: `Quitar ${rice.name}` }).click();

            await page.locator('body').click({ position: { x: 5, y: 300 } });
            await page.keyboard.type('queso');
            await page.getByRole('option', { name: new RegExp(cheese.name) }).click();
            const qty = await dialog(page, cheese.name);
            await qty.getByText('Existencia: 1.000 kg').waitFor();
            const field = qty.getByLabel('Cantidad (kilos)');
            // A comma never marks decimals: "0,250" is neither a quarter kilo nor 250 kilos.
            for (const [typed, example] of [
                ['1,5', '1.5'],
                ['0,250', '0.250'],
            ]) {
                await field.fill(typed);
                await qty
                    .getByText(`Usa punto para los decimales (por ejemplo ${example})`, { exact: false })
                    .waitFor();
                assert.ok(await qty.getByRole('button', { name: 'Agregar' }).isDisabled());
            }
            await field.fill('1.500');
            await qty.getByText(/Es más de lo registrado/).waitFor();
            await screenshots(page, shots, 'counter-quantity');
            await qty.getByRole('button', { name: 'Agregar' }).click();
            await saleLines(page).getByText('1.500 kg').waitFor();

            // A total no till sees in a day stays inside its panel, and a wide line inside its table.
            const requantify = async (to) => {
                await saleLines(page)
                    .getByRole('button', { name: `de ${cheese.name}: cambiar la cantidad` })
                    .click();
                const change = await dialog(page, cheese.name);
                await change.getByLabel('Cantidad (kilos)').fill(to);
                await change.getByRole('button', { name: 'Cambiar' }).click();
                await change.waitFor({ state: 'detached' });
            };
            await requantify('99999999');
            await saleLines(page).getByText('99999999.000 kg').waitFor();
            for (const [width, height] of [
                [390, 844],
                [1280, 800],
            ]) {
                await page.setViewportSize({ width, height });
                const spill = await page.getByTestId('total').evaluate((el) => {
                    const panel = el.closest('.mantine-Paper-root').getBoundingClientRect();
                    const box = el.getBoundingClientRect();
                    const page = document.documentElement;
                    return [box.left < panel.left || box.right > panel.right, page.scrollWidth > page.clientWidth];
                });
                assert.deepEqual(spill, [false, false], `at ${width} px: the total, the page`);
                if (width === 390) await screenshots(page, shots, 'counter-long-total', [[width, height]]);
            }
            await requantify('1.500');

            pay = await openPayment(page);
            await page.keyboard.press('Enter');
            await pay.getByText(/El inventario de Queso fresco no alcanza/).waitFor();
            // The way past the refusal has the keyboard: Enter there sells anyway.
            await page.waitForFunction(() => document.activeElement?.textContent === 'Vender de todos modos');
            await page.keyboard.press('Enter');
            const done = page.getByRole('dialog', { name: /^Venta \d+ registrada$/ });
            await done.waitFor();
            await page.keyboard.press('Enter');
            await done.waitFor({ state: 'detached' });
            await emptyCart(page);
        },
    ],
    [
        'Enter on Cobrar to "Venta N registrada", timed over ten sales',
        async ({ page }) => {
            const times = [];
            for (let i = 0; i < 10; i++) {
                await scan(page, soap.code);
                await saleLines(page).getByText('1 pz').waitFor();
                await openPayment(page);
                await typeAsPerson(page, '20');
                await page.getByRole('dialog', { name: 'Cobrar' }).getByText(money(150)).waitFor();
                times.push(await timeCharge(page));
                await page.keyboard.press('Enter');
                await emptyCart(page);
            }
            times.sort((a, b) => a - b);
            const ms = (t) => Math.round(t);
            console.log(
                `time Enter on Cobrar to "Venta N registrada" on loopback: median ${ms(times[5])} ms, ` +
                    `slowest ${ms(times[9])} ms over ${times.length} sales (aim 100 ms)`,
            );
            const budget = Number(process.env.QV_E2E_CHARGE_BUDGET_MS ?? 0);
            if (budget > 0) assert.ok(times[5] <= budget, `median ${ms(times[5])} ms, over ${budget} ms`);
        },
    ],
    [
        'a sale whose answer is lost is asked for again under its key, and recorded once',
        async ({ page, problems }) => {
            const before = (await ownSales(page)).length;
            await page.locator('body').click({ position: { x: 5, y: 300 } });
            await scan(page, oil.code);
            await saleLines(page).getByText('1 pz').waitFor();
            // The server records the sale; its answer never reaches the page.
            await page.route(
                '**/api/sales',
                async (route) => {
                    if (route.request().method() !== 'PUT') return route.continue();
                    await route.fetch();
                    await route.abort('connectionreset');
                },
                { times: 1 },
            );
            await openPayment(page);
            await typeAsPerson(page, '50');
            await page.keyboard.press('Enter');
            const done = page.getByRole('dialog', { name: /^Venta \d+ registrada$/ });
            await done.waitFor();
            const after = await ownSales(page);
            assert.equal(after.length, before + 1);
            await page.keyboard.press('Enter');
            await emptyCart(page);
            // The browser's own line for the connection cut on purpose.
            const kept = problems.filter((p) => !p.includes('ERR_CONNECTION_RESET'));
            problems.splice(0, problems.length, ...kept);
        },
    ],
];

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
                await scan(page, soap.code);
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
            await pay
                .getByText(money(5000 - 3200))
                .first()
                .waitFor(); // change from the 32.00 the cash line pays of 132.00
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
            // More than was sold is refused before sending, saying what is left to return.
            await sale.getByLabel(`Devolver de ${soap.name}`).fill('3');
            await sale.getByText('Quedan 2 pz por devolver.').waitFor();
            assert.ok(await sale.getByRole('button', { name: 'Registrar devolución' }).isDisabled());
            await sale.getByLabel(`Devolver de ${soap.name}`).fill('1');
            // The refund shows before it is confirmed.
            assert.equal(await sale.getByTestId('refund-total').textContent(), money(soap.priceCents));
            // On a phone every line's field to return shows whole.
            await page.setViewportSize({ width: 390, height: 844 });
            for (const name of [soap.name, ham.name]) await shownWhole(sale.getByLabel(`Devolver de ${name}`));
            await page.setViewportSize({ width: 1280, height: 800 });
            await sale.getByText('En efectivo', { exact: true }).click();
            await sale.getByRole('button', { name: 'Registrar devolución' }).click();
            assert.equal(await sale.getByTestId('refund-cash').textContent(), money(soap.priceCents));
            // The keyboard goes on to the receipt, not to the page behind.
            await page.waitForFunction(() => document.activeElement?.textContent === 'Imprimir comprobante');
            await screenshots(page, shots, 'counter-return');
            await axeCheck(page, 'return dialog', { moderate: true });
            await page.keyboard.press('Escape');
        },
    ],
    [
        'a sale on credit to a customer registered at the counter, then a payment on the account',
        async ({ page, shots }) => {
            await page.locator('body').click({ position: { x: 5, y: 300 } });
            await scan(page, soap.code);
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
            await again
                .getByRole('row', { name: /José Núñez/ })
                .getByRole('button', { name: 'Elegir' })
                .click();
            await page
                .getByRole('complementary', { name: 'Cobro' })
                .getByText(`Debe ${money(soap.priceCents)}`)
                .waitFor();
            await page.keyboard.press('F8');
            const account = await dialog(page, 'José Núñez');
            await account.getByLabel('Importe del abono').fill('10');
            await account.getByRole('button', { name: 'Registrar abono' }).click();
            await account
                .getByRole('alert', { name: 'Abono registrado' })
                .getByText(money(soap.priceCents - 1000))
                .waitFor();
            await screenshots(page, shots, 'counter-account');
            await page.keyboard.press('Escape');
            // The customer stays with the sale being rung up until taken off.
            await page.getByRole('complementary', { name: 'Cobro' }).getByRole('button', { name: 'Quitar' }).click();
            await page.getByRole('complementary', { name: 'Cobro' }).getByText('Venta al público').waitFor();
        },
    ],
    ...keyboardFlows,
    ...scannerFlows,
    ...counterAmountFlows,
    ...counterFieldFlows,
    ...shortCodeCounterFlows,
    [
        'the sale being rung up outlasts another screen and a reload, and goes once recorded or cancelled',
        async ({ page, url }) => {
            const side = page.getByRole('complementary', { name: 'Cobro' });
            await scan(page, soap.code);
            await scan(page, soap.code);
            await scan(page, ham.code);
            const weigh = await dialog(page, ham.name);
            await typeAsPerson(page, '0.5');
            await page.keyboard.press('Enter');
            await weigh.waitFor({ state: 'detached' });
            await side.getByRole('button', { name: 'Elegir' }).click();
            const picker = await dialog(page, 'Cliente de la venta');
            await picker.getByLabel('Buscar cliente').fill('José');
            await picker
                .getByRole('row', { name: /José Núñez/ })
                .getByRole('button', { name: 'Elegir' })
                .click();
            const kept = async () => {
                await saleLines(page)
                    .getByRole('row', { name: new RegExp(soap.name) })
                    .getByText('2 pz')
                    .waitFor();
                await saleLines(page)
                    .getByRole('row', { name: new RegExp(ham.name) })
                    .getByText('0.500 kg')
                    .waitFor();
                await side.getByText('José Núñez').waitFor();
                assert.equal(await page.getByTestId('total').textContent(), money(2 * soap.priceCents + 9500));
            };
            await kept();

            await page.getByRole('link', { name: 'Panel' }).click();
            await page.getByRole('navigation', { name: 'Secciones' }).waitFor();
            await page.getByRole('link', { name: 'Caja', exact: true }).first().click();
            await kept();
            await page.reload();
            await kept();

            // Recorded, it is gone, also after a reload.
            await openPayment(page);
            await typeAsPerson(page, '200');
            await page.keyboard.press('Enter');
            await page.getByRole('dialog', { name: /^Venta \d+ registrada$/ }).waitFor();
            await page.keyboard.press('Enter');
            await emptyCart(page);
            await side.getByText('Venta al público').waitFor();
            await page.reload();
            await emptyCart(page);
            assert.equal(await page.evaluate(() => sessionStorage.getItem('quorvane.sale')), null);

            // Cancelled, likewise.
            await scan(page, soap.code);
            await saleLines(page).getByText('1 pz').waitFor();
            await page.getByRole('button', { name: 'Cancelar venta' }).click();
            await page.goto(`${url}/#/caja`);
            await page.reload();
            await emptyCart(page);
        },
    ],
    [
        'a price changed while a sale is kept shows after a reload, with a word, and is charged as shown',
        async ({ page, shots }) => {
            await scan(page, rice.code);
            await scan(page, soap.code);
            await lineOf(page, soap.name).getByText('1 pz').waitFor();
            await lineOf(page, rice.name).getByText('1 pz').waitFor();
            const dearer = rice.priceCents + 300;
            assert.equal(await setPrice(page, 'e2e-rice', dearer), 202);
            await page.reload();
            await page
                .getByRole('status')
                .filter({ hasText: `${rice.name} cambió de ${money(rice.priceCents)} a ${money(dearer)}` })
                .waitFor();
            await lineOf(page, rice.name).getByText(money(dearer)).first().waitFor();
            assert.equal(await page.getByTestId('total').textContent(), money(dearer + soap.priceCents));
            await screenshots(page, shots, 'counter-price-changed');

            const pay = await openPayment(page);
            await pay.getByRole('status').filter({ hasText: 'cambió de' }).waitFor();
            await screenshots(page, shots, 'counter-pay-price-changed');
            await typeAsPerson(page, '100');
            await page.keyboard.press('Enter');
            const done = await dialog(page, /^Venta \d+ registrada$/);
            const sold = (await ownSales(page)).sort((a, b) => b.folio - a.folio)[0];
            assert.equal(sold.totalCents, dearer + soap.priceCents);
            await page.keyboard.press('Enter');
            await done.waitFor({ state: 'detached' });
            // The notice went with the sale.
            await emptyCart(page);
            assert.equal(await page.getByRole('status').filter({ hasText: 'cambió de' }).count(), 0);
            assert.equal(await setPrice(page, 'e2e-rice', rice.priceCents), 202);
        },
    ],
    [
        'a sale recorded in one tab goes from its duplicate, after a reload too; another tab keeps its own sale',
        async ({ page, url, shots, problems }) => {
            await scan(page, oil.code);
            await scan(page, oil.code);
            await lineOf(page, oil.name).getByText('2 pz').waitFor();
            // A duplicated tab starts with a copy of the tab's storage.
            const storage = await page.evaluate(() => JSON.stringify(Object.entries(sessionStorage)));
            const copy = await counterTab(page, url, problems, storage);
            await lineOf(copy, oil.name).getByText('2 pz').waitFor();
            const other = await counterTab(page, url, problems);
            await scan(other, soap.code);
            await lineOf(other, soap.name).getByText('1 pz').waitFor();

            await openPayment(page);
            await typeAsPerson(page, '100');
            await page.keyboard.press('Enter');
            const done = await dialog(page, /^Venta \d+ registrada$/);
            const folio = /\d+/.exec(await done.getByRole('heading').first().textContent())[0];
            await page.keyboard.press('Enter');
            await emptyCart(page);

            await copy
                .getByRole('status')
                .filter({ hasText: `La venta ${folio} se cobró en otra pestaña y se quitó de esta.` })
                .waitFor();
            await emptyCart(copy);
            await screenshots(copy, shots, 'counter-sale-ended-elsewhere');
            await copy.reload();
            await emptyCart(copy);
            await lineOf(other, soap.name).getByText('1 pz').waitFor();
            await other.getByRole('button', { name: 'Cancelar venta' }).click();
            await emptyCart(other);
            await copy.close();
            await other.close();
        },
    ],
    [
        "a duplicate whose tab closed before recording the sale drops it on the server's word; an identical one is given it back",
        async ({ page, url, shots, problems }) => {
            const before = (await ownSales(page)).length;
            const first = await counterTab(page, url, problems);
            await scan(first, oil.code);
            await scan(first, oil.code);
            await lineOf(first, oil.name).getByText('2 pz').waitFor();
            // Copies of the tab as the browser would restore them after a restart.
            const storage = await first.evaluate(() => JSON.stringify(Object.entries(sessionStorage)));
            await openPayment(first);
            await typeAsPerson(first, '100');
            await first.keyboard.press('Enter');
            const done = await dialog(first, /^Venta \d+ registrada$/);
            const folio = /\d+/.exec(await done.getByRole('heading').first().textContent())[0];
            // Gone before any copy of its sale comes back, so no tab can tell them.
            await first.close();

            const copy = await counterTab(page, url, problems, storage);
            await lineOf(copy, oil.name).getByText('2 pz').waitFor();
            await scan(copy, soap.code);
            await lineOf(copy, soap.name).getByText('1 pz').waitFor();
            await openPayment(copy);
            await typeAsPerson(copy, '200');
            await copy.keyboard.press('Enter');
            await copy
                .getByRole('status')
                .filter({
                    hasText: `La venta ${folio} ya se había cobrado y se quitó de esta pestaña; queda lo que se agregó aquí después.`,
                })
                .waitFor();
            await copy.getByRole('dialog', { name: 'Cobrar' }).waitFor({ state: 'detached' });
            assert.equal(await lineOf(copy, oil.name).count(), 0);
            await lineOf(copy, soap.name).getByText('1 pz').waitFor();
            assert.equal((await ownSales(page)).length, before + 1);
            await screenshots(copy, shots, 'counter-sale-recorded-before');
            // What was added since is a sale of its own.
            await openPayment(copy);
            await copy.keyboard.press('Enter');
            const soapSale = await dialog(copy, /^Venta \d+ registrada$/);
            assert.equal(await soapSale.getByText('Ya estaba registrada').count(), 0);
            await copy.keyboard.press('Enter');
            await emptyCart(copy);
            await copy.close();

            // The very same sale charged again is given back, not recorded twice.
            const same = await counterTab(page, url, problems, storage);
            await lineOf(same, oil.name).getByText('2 pz').waitFor();
            await openPayment(same);
            await typeAsPerson(same, '100');
            await same.keyboard.press('Enter');
            const again = await dialog(same, `Venta ${folio} registrada`);
            await again.getByText('Ya estaba registrada').waitFor();
            await screenshots(same, shots, 'counter-sale-given-back');
            await same.keyboard.press('Enter');
            await emptyCart(same);
            assert.equal((await ownSales(page)).length, before + 2);
            await same.close();
        },
    ],
    [
        'closing the shift with the cash counted',
        async ({ page, shots }) => {
            await page.getByRole('button', { name: /Caja y turno/ }).click();
            const cash = await dialog(page, 'Caja y turno');
            await cash.getByRole('tab', { name: 'Cerrar turno' }).click();
            // No count, no close; the difference shows before confirming.
            const close = cash.getByRole('button', { name: 'Cerrar turno' });
            assert.ok(await close.isDisabled());
            await screenshots(page, shots, 'counter-close');
            await axeCheck(page, 'close dialog', { moderate: true });
            await cash.getByText('Escribir el total').click();
            await cash.getByLabel('Efectivo contado').fill('0');
            await cash.getByTestId('difference').getByText('Faltante').waitFor();
            assert.ok(!(await close.isDisabled()));
            // opening 500 + the 32.00 the first sale took in cash - the refund 18.50 + the payment on account 10.00,
            // and the counter's later cash sales
            const expected = Number((await cash.getByTestId('expected').textContent()).replace(/[$,]/g, ''));
            assert.ok(expected > 523.5, `expected ${expected}`);
            await cash.getByLabel('Efectivo contado').fill((expected + 5).toFixed(2));
            await cash.getByTestId('difference').getByText('Sobrante').waitFor();
            await cash.getByTestId('difference').getByText(money(500)).waitFor();
            await screenshots(page, shots, 'counter-close-counted');
            await close.click();
            const closed = await dialog(page, 'Turno cerrado');
            await closed.getByText('Sobrante').waitFor();
            await screenshots(page, shots, 'counter-closed');
            // The keyboard is on Listo: Enter ends.
            await page.waitForFunction(() => document.activeElement?.textContent === 'Listo');
            await page.keyboard.press('Enter');
            await page.getByRole('heading', { name: 'Abrir turno' }).waitFor();
        },
    ],
    [
        "the panel: the closed shift and its cut, the customer's ledger, CSV statement and receivables",
        async ({ page, url, shots }) => {
            await page.goto(`${url}/#/cortes`);
            const shifts = page.getByRole('table', { name: 'Turnos' });
            await shifts.getByText('Cerrado').waitFor();
            // On a phone the state and the difference show whole.
            await page.setViewportSize({ width: 390, height: 844 });
            await shownWhole(shifts.getByText('Cerrado').first());
            await shownWhole(shifts.getByRole('columnheader', { name: 'Diferencia' }));
            await shownWhole(shifts.getByRole('row').nth(1).getByRole('cell').last());
            await page.setViewportSize({ width: 1280, height: 800 });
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
    ...openShiftFieldFlows,
    ...closeAndOpenAmountFlows,
    ...shortCodeShiftFlows,
];
