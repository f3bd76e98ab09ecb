// A shop that numbers its own goods with short codes ("1000", "200"): a
// round amount typed as fast as a slow scanner reads is asked about and
// recorded as typed at the cashier's next Enter; a label scanned at a
// machine's pace after a person's figure takes the whole figure out; a
// scan pausing inside its code is read whole by the sale's field; and text
// typed fast into a form stays as typed.
import assert from 'node:assert/strict';
import { api, send } from './shell.mjs';
import { keysAt, money, ownSales, saleLines, scan, screenshots, typeStamped } from './harness.mjs';
import { dialog, focused, noticeSaying, stocked, toTheCount, watchWrites } from './scanFields.mjs';

const bar = { name: 'Jabón de tocador', code: '1000', priceCents: 2500, costCents: 1500 };
const label = { name: 'Chicle suelto', code: '200', priceCents: 100, costCents: 50 };
const gum = { name: 'Chicle de menta', code: '7501000000048', priceCents: 500, costCents: 300 };
const water = { name: 'Agua purificada 1500 ml', code: '7501055300075', priceCents: 1400, costCents: 900 };

// A fast typist: 60-90 ms a key, the first a while after anything before, Enter 80 ms after.
const fast = (text) => [
    [text[0], 1500],
    ...[...text.slice(1)].map((key, i) => [key, [70, 90, 60][i % 3]]),
    ['Enter', 80],
];
// A person's "35", then 600 ms later a 3-character label at 4 ms a key.
const afterPerson = (typed, code) => [
    [typed[0], 1500],
    ...[...typed.slice(1)].map((key) => [key, 150]),
    [code[0], 600],
    ...[...code.slice(1)].map((key) => [key, 4]),
    ['Enter', 4],
];
// A slow scanner, 50 ms a key, pausing `pauses[i]` ms before key i.
const pausing = (code, pauses) => [
    ...[...code].map((key, i) => [key, i === 0 ? 1500 : (pauses[i] ?? 50)]),
    ['Enter', 50],
];

const question = (page) => page.getByRole('group', { name: 'Pregunta sobre lo escrito' });

// The short codes go out of the catalogue once their flows are done, so the
// figures later flows type are never asked about.
async function archive(page, code) {
    const product = (await api(page, '/api/products')).body.find((p) => p.sku === code);
    const done = await send(page, 'POST', `/api/products/${product.id}/archive`, { archived: true });
    assert.ok(done.status < 300, JSON.stringify(done));
}
const movements = async (page) => (await api(page, '/api/cash-sessions/current')).body.movements;

export const shortCodeCounterFlows = [
    [
        'with products coded "1000" and "200": "1000" typed fast into the cash received and the cash window is asked about and recorded as typed; "35" then the label "200" scanned is taken out whole',
        async ({ page, shots }) => {
            await stocked(page, bar);
            await stocked(page, label);
            await stocked(page, gum);
            await scan(page, gum.code);
            await page
                .getByTestId('total')
                .filter({ hasText: money(gum.priceCents) })
                .waitFor();
            const writes = watchWrites(page);

            // The cash received: a person's "35" and the label scanned after it go out whole; the label joins the sale.
            await page.keyboard.press('F5');
            const pay = await dialog(page, 'Cobrar');
            await focused(page, '^Efectivo recibido$');
            const cash = pay.getByLabel('Efectivo recibido');
            await keysAt(page, afterPerson('35', label.code));
            await noticeSaying(
                page,
                `Se agregó ${label.name} (código ${label.code}) a la venta. Se había escaneado en “Efectivo recibido”, de donde se quitó. Lo escrito antes en ese campo también se quitó: escríbelo de nuevo.`,
            );
            await pay.getByRole('button', { name: `Cobrar ${money(gum.priceCents + label.priceCents)}` }).waitFor();
            assert.equal(await cash.inputValue(), '');

            // "1000" at a fast typist's pace: asked, nothing recorded, nothing added.
            await keysAt(page, fast('1000'));
            await question(page)
                .getByText(`«1000»: ¿importe de $1,000.00 o el producto ${bar.name} (código 1000)?`)
                .waitFor();
            await screenshots(page, shots, 'counter-figure-or-product');
            assert.equal(await cash.inputValue(), '1000');
            assert.deepEqual(writes.seen, []);
            // The next Enter takes the amount.
            await page.keyboard.press('Enter');
            const done = await dialog(page, /^Venta \d+ registrada$/);
            assert.equal(
                await done.getByTestId('change').textContent(),
                money(100000 - gum.priceCents - label.priceCents),
            );
            await question(page).waitFor({ state: 'detached' });
            const sold = (await ownSales(page)).sort((a, b) => b.folio - a.folio)[0];
            assert.deepEqual(sold.items.map((i) => i.productName).sort(), [gum.name, label.name].sort());
            assert.deepEqual(
                sold.payments.map((p) => [p.method, p.tenderedCents]),
                [['cash', 100000]],
            );
            await page.keyboard.press('Enter');
            await done.waitFor({ state: 'detached' });

            // The cash window: "35" then the label goes out whole and adds nothing; "1000" typed fast is asked about, then recorded.
            const before = (await movements(page)).length;
            await page.keyboard.press('F10');
            const window = await dialog(page, 'Caja y turno');
            await window.getByLabel('Motivo').fill('cambio');
            await window.getByLabel('Importe').focus();
            await keysAt(page, afterPerson('35', label.code));
            await noticeSaying(
                page,
                `Se escaneó el código “${label.code}” en “Importe”: se quitó de ahí y no se agregó nada. Lo escrito antes en ese campo también se quitó: escríbelo de nuevo.`,
            );
            assert.equal(await window.getByLabel('Importe').inputValue(), '');
            await keysAt(page, fast('1000'));
            await question(page)
                .getByText(`«1000» llegó tan rápido como el código de ${bar.name}: ¿es un importe de $1,000.00?`)
                .waitFor();
            assert.equal((await movements(page)).length, before);
            await page.keyboard.press('Enter');
            await window.waitFor({ state: 'detached' });
            assert.deepEqual(
                (await movements(page)).slice(before).map((m) => [m.kind, m.amountCents, m.reason]),
                [['out', 100000, 'cambio']],
            );
            assert.equal(await page.getByTestId('total').textContent(), money(0));
            writes.stop();
            await archive(page, label.code);
        },
    ],
    [
        "the sale's field reads a scan pausing inside its code whole, by its code alone",
        async ({ page }) => {
            await stocked(page, water);
            const codes = [];
            const onRequest = (request) => {
                const path = new URL(request.url()).pathname;
                if (path.startsWith('/api/products/') || path.startsWith('/api/scan/')) codes.push(path);
            };
            page.on('request', onRequest);
            await keysAt(page, pausing(water.code, { 4: 130 }));
            await saleLines(page)
                .getByRole('row', { name: new RegExp(water.name) })
                .getByText('1 pz')
                .waitFor();
            // No product has this code, though one's name and code hold its parts.
            const missed = page
                .getByRole('alert')
                .filter({ hasText: 'Ningún producto tiene el código “750105530007”.' });
            await keysAt(page, pausing('750105530007', { 4: 130, 9: 170 }));
            await missed.first().waitFor();
            page.off('request', onRequest);
            assert.deepEqual(codes, [`/api/scan/${water.code}`, '/api/scan/750105530007']);
            assert.equal(await page.getByLabel('Buscar producto o escanear código').inputValue(), '');
            assert.equal(await saleLines(page).getByRole('row').count(), 2); // the header and the water
            await page.keyboard.press('F5');
            await dialog(page, 'Cobrar');
            await focused(page, '^Efectivo recibido$');
            await typeStamped(page, '20');
            await page.keyboard.press('Enter');
            const done = await dialog(page, /^Venta \d+ registrada$/);
            const sold = (await ownSales(page)).sort((a, b) => b.folio - a.folio)[0];
            assert.deepEqual(
                sold.items.map((i) => [i.productName, i.quantityMilli]),
                [[water.name, 1000]],
            );
            await page.keyboard.press('Enter');
            await done.waitFor({ state: 'detached' });
        },
    ],
];

// Closes the shift with "1000" typed fast as the count, and opens the next
// with the same as its float: each asked about, then recorded as typed.
export const shortCodeShiftFlows = [
    [
        'with a product coded "1000", the count of a close and an opening float typed fast as "1000" are asked about and recorded as typed',
        async ({ page }) => {
            const id = await toTheCount(page);
            await keysAt(page, fast('1000'));
            await question(page).getByText(`«1000» llegó tan rápido como el código de ${bar.name}`).waitFor();
            assert.equal((await api(page, `/api/cash-sessions/${id}`)).body.session.closedAt ?? null, null);
            await page.keyboard.press('Enter');
            await dialog(page, 'Turno cerrado');
            await question(page).waitFor({ state: 'detached' });
            assert.equal((await api(page, `/api/cash-sessions/${id}`)).body.session.countedCents, 100000);
            await page.keyboard.press('Enter');

            await page.getByRole('heading', { name: 'Abrir turno' }).waitFor();
            await focused(page, '^Fondo inicial$');
            await keysAt(page, fast('1000'));
            await question(page).getByText(`«1000» llegó tan rápido como el código de ${bar.name}`).waitFor();
            assert.equal((await api(page, '/api/cash-sessions/current')).body.session ?? null, null);
            await page.keyboard.press('Enter');
            await page.getByLabel('Buscar producto o escanear código').waitFor();
            assert.equal((await api(page, '/api/cash-sessions/current')).body.session.openingCents, 100000);
            await archive(page, bar.code);
        },
    ],
];

// Text typed fast into the forms of the panel stays whole.
export const textFieldFlows = [
    [
        'a product named "Agua 1500" typed fast is saved whole, a short code is warned of, and a phone keyed on a keypad is saved whole once kept',
        async ({ page, url }) => {
            await page.goto(`${url}/#/almacen`);
            await page.getByRole('button', { name: 'Nuevo producto' }).click();
            const form = await dialog(page, 'Nuevo producto');
            await form.getByLabel('Código (SKU)').fill('300');
            await form.getByLabel('Descripción').fill('Botella de 1.5 l');
            await form.getByLabel('Precio de venta').fill('14');
            await form.getByLabel('Proveedor principal').click();
            await page.getByRole('option', { name: 'Abarrotes del Centro' }).click();
            await form.getByLabel('Costo').fill('9');
            await form.getByLabel('Nombre').focus();
            const writes = watchWrites(page);
            await keysAt(page, [['A', 1500], ...[...'gua 1500'].map((key) => [key, 70]), ['Enter', 80]]);
            // Said as the form closes; it goes by itself a few seconds later.
            const short = page.getByRole('alert').filter({ hasText: 'El código “300” tiene menos de 4 caracteres' });
            await Promise.all([form.waitFor({ state: 'detached' }), short.first().waitFor()]);
            writes.stop();
            assert.deepEqual(writes.seen, ['POST /api/products']);
            const saved = (await api(page, '/api/products')).body.find((p) => p.sku === '300');
            assert.equal(saved.name, 'Agua 1500');

            await page.goto(`${url}/#/clientes`);
            await page.getByRole('button', { name: 'Nuevo cliente' }).click();
            const customer = await dialog(page, 'Nuevo cliente');
            await customer.getByLabel('Nombre').fill('Carmen Ruiz');
            await customer.getByLabel('Teléfono').focus();
            await keysAt(page, [
                ['5', 1500],
                ...[...'512345678'].map((key, i) => [key, [40, 90, 60, 70][i % 4]]),
                ['Enter', 70],
            ]);
            await question(page)
                .getByText('«5512345678» en “Teléfono” llegó tan rápido como un código escaneado: ¿lo escribiste tú?')
                .waitFor();
            assert.equal(await customer.getByLabel('Teléfono').inputValue(), '5512345678');
            await page.keyboard.press('Enter');
            await customer.waitFor({ state: 'detached' });
            const customers = (await api(page, '/api/customers')).body;
            const made = (customers.items ?? customers).find((c) => c.name === 'Carmen Ruiz');
            assert.equal(made.phone, '5512345678');
            await archive(page, '300');
        },
    ],
];
