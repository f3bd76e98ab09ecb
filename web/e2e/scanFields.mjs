// A scanner at 4, 50 and 80 ms a key into every money, quantity and count
// field: in the windows of ringing up a sale its code goes to the sale,
// anywhere else the field gives it back and says so; its Enter records,
// saves and presses nothing. What a person typed there at a person's pace
// stays, and their Enter works.
import assert from 'node:assert/strict';
import { api, send } from './shell.mjs';
import { axeCheck, keysAt, money, ownSales, scan, screenshots, typeStamped } from './harness.mjs';
import { cheese } from './products.mjs';

const paces = [4, 50, 80];

const gum = { name: 'Chicle de menta', code: '7501000000048', priceCents: 500, costCents: 300 };

// Puts a product sold by the piece in the store, with stock enough for every scan of the run.
export async function stocked(page, product) {
    const made = await send(page, 'POST', '/api/products', {
        name: product.name,
        sku: product.code,
        description: product.name,
        priceCents: product.priceCents,
        costCents: product.costCents,
        unit: 'piece',
        stockMilli: 1_000_000,
        idProvider: 'e2e-prov',
        providerIds: ['e2e-prov'],
    });
    assert.ok(made.status < 300, JSON.stringify(made));
}

// Every request from now on that would record or save something.
export function watchWrites(page) {
    const seen = [];
    const onRequest = (request) => {
        const path = new URL(request.url()).pathname;
        if (request.method() !== 'GET' && path.startsWith('/api/')) seen.push(`${request.method()} ${path}`);
    };
    page.on('request', onRequest);
    return { seen, stop: () => page.off('request', onRequest) };
}

export async function dialog(page, name) {
    const d = page.getByRole('dialog', { name });
    await d.waitFor();
    return d;
}

// Waits for the keyboard to be on what is named so (a field by its label, a
// button by its text) and gives what it holds.
export async function focused(page, name) {
    const handle = await page.waitForFunction((name) => {
        const el = document.activeElement;
        const shown =
            el?.getAttribute('aria-label') ||
            (el?.id && document.querySelector(`label[for="${el.id}"]`)?.textContent?.replace(/\s*\*$/, '')) ||
            el?.textContent ||
            '';
        return new RegExp(name).test(shown) ? { value: el.value ?? null } : null;
    }, name);
    return (await handle.jsonValue()).value;
}

// A person types `typed` into what has the keyboard (`name`), then the
// scanner sends a code at each pace; after each, `went` tells where the
// code went, and the field still holds what the person typed.
async function scansInto(page, name, typed, went) {
    await focused(page, name);
    if (typed) {
        await typeStamped(page, typed);
        assert.equal(await focused(page, name), typed, `${name}: typed by a person`);
    }
    for (const pace of paces) {
        await went((code) => scan(page, code, { msPerKey: pace }), pace);
        const now = await focused(page, name);
        if (typed) assert.equal(now, typed, `${name} after a scan at ${pace} ms a key`);
    }
}

// In a window of the sale: each code is the gum's, and the sale has one more of it.
function toTheSale(page) {
    let count = 1;
    const went = async (scanCode) => {
        await scanCode(gum.code);
        count++;
        await page
            .getByTestId('total')
            .filter({ hasText: money(count * gum.priceCents) })
            .waitFor();
    };
    went.count = () => count;
    return went;
}

// A phone's field takes a bar code's digits read at a slow scanner's pace
// for a number a person may have typed: the cashier is asked, and says it
// was a code, which takes it out and adds nothing. A machine's pace is a
// scan, which goes to the sale.
function phoneIn(page, field, went) {
    return async (scanCode, pace) => {
        if (pace === 4) return went(scanCode);
        await scanCode(gum.code);
        const question = page.getByRole('group', { name: 'Pregunta sobre lo escrito' });
        await question.getByText(`en “${field}” llegó tan rápido como un código escaneado`).waitFor();
        await question.getByRole('button', { name: 'No, quitarlo' }).dispatchEvent('click');
        await question.waitFor({ state: 'detached' });
    };
}

// Anywhere else: each scan's own code, taken out of the field with a word why.
let serial = 0;
function refusedBy(page, field) {
    return async (scanCode) => {
        const code = `7509${String(++serial).padStart(9, '0')}`;
        await scanCode(code);
        const says = `Se escaneó el código “${code}” en “${field}”: se quitó de ahí y no se agregó nada.`;
        const notice = page.getByRole('alert').filter({ hasText: says });
        await notice.waitFor();
        // Closed without taking the keyboard from the field.
        await notice.getByRole('button', { name: 'Cerrar' }).dispatchEvent('click');
    };
}

export const counterFieldFlows = [
    [
        'a scan at 4, 50 and 80 ms a key into the fields of the sale goes to it, into any other counter window adds nothing, and its Enter records nothing',
        async ({ page, shots }) => {
            await stocked(page, gum);
            const cancel = page.getByRole('button', { name: 'Cancelar venta' });
            if (await cancel.count()) await cancel.dispatchEvent('click');
            await page.getByText('Escanea un producto o búscalo por nombre.').waitFor();
            await scan(page, gum.code);
            await page
                .getByTestId('total')
                .filter({ hasText: money(gum.priceCents) })
                .waitFor();
            const writes = watchWrites(page);
            const went = toTheSale(page);
            const side = page.getByRole('complementary', { name: 'Cobro' });
            // Buttons and tabs take a click no pointer aims, as the notices of the
            // scans may lie over them; fields take the keyboard by focus.

            // A line's quantity; a weight, and a money's worth of it.
            await page
                .getByRole('button', { name: new RegExp(`de ${gum.name}: cambiar la cantidad`) })
                .dispatchEvent('click');
            await dialog(page, gum.name);
            await scansInto(page, '^Cantidad \\(piezas\\)$', '2', went);
            await page.keyboard.press('Escape');
            await scan(page, cheese.code);
            const weigh = await dialog(page, cheese.name);
            await scansInto(page, '^Cantidad \\(kilos\\)$', '0.2', went);
            await weigh.getByText('Por importe').dispatchEvent('click');
            await scansInto(page, '^Importe$', '50', went);
            await screenshots(page, shots, 'counter-slow-scan-weight', [[1280, 800]]);
            await page.keyboard.press('Escape');
            await weigh.waitFor({ state: 'detached' });

            // The customer picker: its search and a new customer's phone.
            await side.getByRole('button', { name: 'Elegir' }).dispatchEvent('click');
            const picker = await dialog(page, 'Cliente de la venta');
            await scansInto(page, '^Buscar cliente$', 'Jo', went);
            await picker.getByRole('button', { name: 'Registrar un cliente nuevo' }).dispatchEvent('click');
            await picker.getByLabel('Teléfono').focus();
            await scansInto(page, '^Teléfono$', '55', phoneIn(page, 'Teléfono', went));
            await page.keyboard.press('Escape');
            await side.getByText('Venta al público').waitFor();

            // A return.
            await page.keyboard.press('F9');
            const sales = await dialog(page, 'Ventas del turno');
            await sales.getByRole('button', { name: 'Ver' }).first().dispatchEvent('click');
            const returning = await page.waitForFunction(() => {
                const label = document.activeElement?.getAttribute('aria-label');
                return label?.startsWith('Devolver de') ? label : null;
            });
            const returned = await returning.jsonValue();
            await scansInto(page, '^Devolver de', '1', refusedBy(page, returned));
            await page.keyboard.press('Escape');
            await sales.waitFor({ state: 'detached' });

            // Cash in or out, the count of a close and its note; F1 brings the help over them.
            await page.keyboard.press('F10');
            const cash = await dialog(page, 'Caja y turno');
            await scansInto(page, '^Importe$', '12', refusedBy(page, 'Importe'));
            await cash.getByLabel('Motivo').focus();
            await scansInto(page, '^Motivo$', 'cambio', refusedBy(page, 'Motivo'));
            await page.keyboard.press('F1');
            const help = await dialog(page, 'Ayuda');
            await screenshots(page, shots, 'counter-help-over-cash', [[1280, 800]]);
            await page.keyboard.press('Escape');
            await help.waitFor({ state: 'detached' });
            assert.equal(await cash.getByLabel('Importe').inputValue(), '12');
            await cash.getByRole('tab', { name: 'Cerrar turno' }).dispatchEvent('click');
            await cash.getByLabel('Cantidad de $500.00').focus();
            await scansInto(page, '^Cantidad de \\$500\\.00$', '2', refusedBy(page, 'Cantidad de $500.00'));
            await cash.getByText('Escribir el total').dispatchEvent('click');
            await cash.getByLabel('Efectivo contado').focus();
            await scansInto(page, '^Efectivo contado$', '12', refusedBy(page, 'Efectivo contado'));
            await cash.getByLabel('Nota').focus();
            await scansInto(page, '^Nota$', 'ok', refusedBy(page, 'Nota'));
            await page.keyboard.press('Escape');
            await cash.waitFor({ state: 'detached' });
            assert.ok((await api(page, '/api/cash-sessions/current')).body.session);

            // A payment on a customer's account.
            await side.getByRole('button', { name: 'Elegir' }).dispatchEvent('click');
            await (await dialog(page, 'Cliente de la venta')).getByLabel('Buscar cliente').fill('José');
            await page
                .getByRole('row', { name: /José Núñez/ })
                .getByRole('button', { name: 'Elegir' })
                .dispatchEvent('click');
            await page.keyboard.press('F8');
            await dialog(page, 'José Núñez');
            await scansInto(page, '^Importe del abono$', '10', refusedBy(page, 'Importe del abono'));
            await page.keyboard.press('Escape');
            await side.getByRole('button', { name: 'Quitar' }).dispatchEvent('click');

            // Cobrar: a second payment line; by card, the keyboard on Cobrar itself.
            await page.keyboard.press('F3');
            await dialog(page, 'Cobrar');
            await scansInto(page, '^Importe 2$', '5', went);
            await page.keyboard.press('Escape');
            await page.keyboard.press('F5');
            const pay = await dialog(page, 'Cobrar');
            await focused(page, '^Efectivo recibido$');
            await page.keyboard.press('F6');
            await scansInto(page, '^Cobrar \\$', '', went);
            await page.keyboard.press('Escape');
            await pay.waitFor({ state: 'detached' });
            assert.deepEqual(writes.seen, []);

            // In cash, with an error shown first; then what the person typed is charged.
            await page.keyboard.press('F5');
            const charge = await dialog(page, 'Cobrar');
            await focused(page, '^Efectivo recibido$');
            await typeStamped(page, '50,5');
            await charge.getByText('Usa punto para los decimales', { exact: false }).first().waitFor();
            await axeCheck(page, 'counter: payment with an error shown', { moderate: true });
            await page.keyboard.press('Control+A');
            await scansInto(page, '^Efectivo recibido$', '1000', went);
            assert.deepEqual(writes.seen, []);
            await page.keyboard.press('Enter');
            await dialog(page, /^Venta \d+ registrada$/);
            writes.stop();
            assert.deepEqual(writes.seen, ['PUT /api/sales']);
            const sold = (await ownSales(page)).sort((a, b) => b.folio - a.folio)[0];
            assert.deepEqual(
                sold.items.map((i) => [i.productName, i.quantityMilli]),
                [[gum.name, 1000 * went.count()]],
            );
            assert.deepEqual(
                sold.payments.map((p) => [p.method, p.tenderedCents]),
                [['cash', 100000]],
            );
            await page.keyboard.press('Enter');
            await page.getByText('Escanea un producto o búscalo por nombre.').waitFor();
        },
    ],
];

export const openShiftFieldFlows = [
    [
        'a scan at 4, 50 and 80 ms a key into the opening float is refused and opens nothing; a float typed by a person opens the shift',
        async ({ page, url }) => {
            await page.goto(`${url}/#/caja`);
            await page.getByRole('heading', { name: 'Abrir turno' }).waitFor();
            const writes = watchWrites(page);
            await scansInto(page, '^Fondo inicial$', '500', refusedBy(page, 'Fondo inicial'));
            assert.equal((await api(page, '/api/cash-sessions/current')).body.session ?? null, null);
            assert.deepEqual(writes.seen, []);
            await page.keyboard.press('Enter');
            await page.getByLabel('Buscar producto o escanear código').waitFor();
            writes.stop();
            assert.equal((await api(page, '/api/cash-sessions/current')).body.session.openingCents, 50000);
        },
    ],
];

export const panelFieldFlows = [
    [
        "a scan at 4, 50 and 80 ms a key into a shift's close or the product form is refused, says why and saves nothing",
        async ({ page, url, shots }) => {
            // The close of a shift from the panel.
            await page.goto(`${url}/#/cortes`);
            const shifts = page.getByRole('table', { name: 'Turnos' });
            await shifts.getByRole('row').filter({ hasText: 'Abierto' }).first().getByRole('link').click();
            await page.getByRole('heading', { name: 'Cerrar este turno' }).waitFor();
            const writes = watchWrites(page);
            await page.getByLabel('Cantidad de $500.00').focus();
            await scansInto(page, '^Cantidad de \\$500\\.00$', '2', refusedBy(page, 'Cantidad de $500.00'));
            await page.getByText('Escribir el total').dispatchEvent('click');
            await page.getByLabel('Efectivo contado').focus();
            await scansInto(page, '^Efectivo contado$', '12', refusedBy(page, 'Efectivo contado'));
            await page.getByLabel('Nota').focus();
            await scansInto(page, '^Nota$', 'ok', refusedBy(page, 'Nota'));
            assert.deepEqual(writes.seen, []);
            await page.getByRole('heading', { name: 'Cerrar este turno' }).waitFor();

            // A new product, whole but for the figures scanned into.
            await page.goto(`${url}/#/almacen`);
            await page.getByRole('button', { name: 'Nuevo producto' }).click();
            const form = await dialog(page, 'Nuevo producto');
            const sku = '7501000000062';
            await form.getByLabel('Nombre').fill('Galletas de avena');
            await form.getByLabel('Código (SKU)').fill(sku);
            await form.getByLabel('Descripción').fill('Paquete de 12');
            await form.getByLabel('Proveedor principal').click();
            await page.getByRole('option', { name: 'Abarrotes del Centro' }).click();
            for (const [label, typed] of [
                ['Precio de venta', '12'],
                ['Existencia inicial', '5'],
                ['Existencia mínima', '2'],
                ['Existencia ideal', '10'],
                ['Costo', '8'],
            ]) {
                await form.getByLabel(label).focus();
                await scansInto(page, `^${label}$`, typed, refusedBy(page, label));
            }
            assert.deepEqual(writes.seen, []);
            // An error under a field reads clearly.
            await form.getByLabel('Existencia mínima').fill('1,5');
            await form.getByText('Usa punto para los decimales', { exact: false }).waitFor();
            await axeCheck(page, 'product form with an error shown', { moderate: true });
            await screenshots(page, shots, 'product-form-error', [[1280, 800]]);
            await form.getByLabel('Existencia mínima').focus();
            await page.keyboard.press('Control+A');
            await typeStamped(page, '2');
            await page.keyboard.press('Enter');
            await form.waitFor({ state: 'detached' });
            writes.stop();
            assert.deepEqual(writes.seen, ['POST /api/products']);
            const saved = (await api(page, '/api/products')).body.find((p) => p.sku === sku);
            assert.deepEqual(
                [saved.priceCents, saved.stockMilli, saved.minStockMilli, saved.targetStockMilli, saved.costCents],
                [1200, 5000, 2000, 10000, 800],
            );
        },
    ],
];

// A person at a fast pace with a pause inside the amount: 160 ms after its
// first key, 60 ms after every other, Enter as quick.
const pausedInside = (text) => [
    [text[0], 1500],
    ...[...text.slice(1)].map((key, i) => [key, i === 0 ? 160 : 60]),
    ['Enter', 60],
];
// A slow scanner, 70 to 90 ms a key, whose pause stretches to `pauses[i]` ms before key i.
const pausing = (code, pauses) => [
    ...[...code].map((key, i) => [key, i === 0 ? 1500 : (pauses[i] ?? [70, 90, 80][i % 3])]),
    ['Enter', 80],
];

const water = { name: 'Agua purificada 1500 ml', code: '7501055300075', priceCents: 1400, costCents: 900 };
const lolly = { name: 'Paleta de dulce', code: '7501000000055', priceCents: 150, costCents: 100 };

const movements = async (page) => (await api(page, '/api/cash-sessions/current')).body.movements;

// The notice saying `text`, once the notices ahead of it in the queue are
// closed. They are closed in the page at one go: one that goes by itself
// meanwhile is no longer there to wait for.
export async function noticeSaying(page, text) {
    const notices = page.locator('.mantine-Notification-root');
    const mine = notices.filter({ hasText: text }).first();
    while (!(await mine.isVisible())) {
        const others = await page.evaluate((text) => {
            const open = [...document.querySelectorAll('.mantine-Notification-root')].filter(
                (n) => !n.textContent.includes(text),
            );
            for (const n of open) n.querySelector('button[aria-label="Cerrar"]')?.click();
            return open.length;
        }, text);
        if (others === 0) await mine.waitFor();
    }
    return mine;
}

export const counterAmountFlows = [
    [
        'an amount typed with a pause inside is recorded whole; a scan pausing inside its code records nothing and adds nothing there; a figure in a name adds nothing',
        async ({ page, shots }) => {
            await stocked(page, water);
            await stocked(page, lolly);
            const before = (await movements(page)).length;

            // A cash out, its reason written first so that an Enter in the amount records it.
            await page.keyboard.press('F10');
            let cash = await dialog(page, 'Caja y turno');
            await cash.getByLabel('Motivo').fill('cambio');
            await cash.getByLabel('Importe').focus();
            await keysAt(page, pausedInside('2000.50'));
            await cash.waitFor({ state: 'detached' });
            assert.deepEqual(
                (await movements(page)).slice(before).map((m) => [m.kind, m.amountCents, m.reason]),
                [['out', 200050, 'cambio']],
            );
            // The drawer gets it back, for the close that counts it later.
            assert.equal(
                (
                    await send(page, 'POST', '/api/cash-sessions/current/movements', {
                        kind: 'in',
                        amountCents: 200050,
                        reason: 'reposición',
                    })
                ).status,
                200,
            );

            // A slow scanner pausing once or twice inside its code, into the same amount: out of the field, and nothing else.
            await page.keyboard.press('F10');
            cash = await dialog(page, 'Caja y turno');
            await cash.getByLabel('Motivo').fill('cambio');
            await cash.getByLabel('Importe').focus();
            // The longest pause a scan may hold is 200 ms; Chromium reads a stamped
            // gap back up to 0.1 ms off, so the browser keeps clear of that edge
            // (the rule's own tests take it exactly).
            for (const [code, pauses] of [
                [water.code, { 4: 120 }],
                [water.code, { 6: 195 }],
                ['96385074', { 3: 130, 6: 142 }],
            ]) {
                await keysAt(page, pausing(code, pauses));
                await noticeSaying(
                    page,
                    `Se escaneó el código “${code}” en “Importe”: se quitó de ahí y no se agregó nada.`,
                );
                assert.equal(await cash.getByLabel('Importe').inputValue(), '', `pauses ${JSON.stringify(pauses)}`);
            }
            await screenshots(page, shots, 'counter-pausing-scan-into-amount', [[1280, 800]]);
            await page.keyboard.press('Escape');
            await cash.waitFor({ state: 'detached' });
            assert.equal((await movements(page)).length, before + 2);
            assert.equal(await page.getByTestId('total').textContent(), money(0));
            for (let i = 1; i <= 2; i++) {
                await scan(page, water.code, { msPerKey: 50 });
                await page
                    .getByTestId('total')
                    .filter({ hasText: money(i * water.priceCents) })
                    .waitFor();
            }

            // "1500" beside "Agua purificada 1500 ml": the cash received, never a product.
            const sales = (await ownSales(page)).length;
            await page.keyboard.press('F5');
            const pay = await dialog(page, 'Cobrar');
            await focused(page, '^Efectivo recibido$');
            await keysAt(page, [
                ['1', 1500],
                ['5', 55],
                ['0', 80],
                ['0', 60],
                ['Enter', 70],
            ]);
            await pay.getByText(/deja un cambio de \$1,472\.00/).waitFor();
            assert.equal(await pay.getByLabel('Efectivo recibido').inputValue(), '1500');
            assert.ok(await pay.getByRole('button', { name: `Cobrar ${money(2 * water.priceCents)}` }).isDisabled());
            await screenshots(page, shots, 'counter-figure-in-a-name', [[1280, 800]]);
            await page.keyboard.press('Escape');
            await pay.waitFor({ state: 'detached' });
            assert.equal(await page.getByTestId('total').textContent(), money(2 * water.priceCents));
            assert.equal((await ownSales(page)).length, sales);
            await page.getByRole('button', { name: 'Cancelar venta' }).click();
            await page.getByText('Escanea un producto o búscalo por nombre.').waitFor();

            // "200.00" handed over for a $1.50 sale.
            await scan(page, lolly.code);
            await page
                .getByTestId('total')
                .filter({ hasText: money(lolly.priceCents) })
                .waitFor();
            await page.keyboard.press('F5');
            await dialog(page, 'Cobrar');
            await focused(page, '^Efectivo recibido$');
            await keysAt(page, pausedInside('200.00'));
            const done = await dialog(page, /^Venta \d+ registrada$/);
            assert.equal(await done.getByTestId('change').textContent(), money(20000 - lolly.priceCents));
            const sold = (await ownSales(page)).sort((a, b) => b.folio - a.folio)[0];
            assert.deepEqual(
                sold.payments.map((p) => [p.method, p.amountCents, p.tenderedCents]),
                [['cash', lolly.priceCents, 20000]],
            );
            await page.keyboard.press('Enter');
            await done.waitFor({ state: 'detached' });
        },
    ],
];

// Opens the close of the shift in the cash window with its total to type,
// the keyboard in "Efectivo contado"; the shift's id.
export async function toTheCount(page) {
    const { id } = (await api(page, '/api/cash-sessions/current')).body.session;
    await page.keyboard.press('F10');
    const cash = await dialog(page, 'Caja y turno');
    await cash.getByRole('tab', { name: 'Cerrar turno' }).click();
    await cash.getByText('Escribir el total').click();
    await cash.getByLabel('Efectivo contado').focus();
    return id;
}

export const closeAndOpenAmountFlows = [
    [
        'a count and an opening float typed with a pause inside are recorded whole',
        async ({ page }) => {
            const id = await toTheCount(page);
            await keysAt(page, pausedInside('1500.00'));
            await dialog(page, 'Turno cerrado');
            assert.equal((await api(page, `/api/cash-sessions/${id}`)).body.session.countedCents, 150000);
            await page.keyboard.press('Enter');

            await page.getByRole('heading', { name: 'Abrir turno' }).waitFor();
            await focused(page, '^Fondo inicial$');
            await keysAt(page, pausedInside('500.00'));
            await page.getByLabel('Buscar producto o escanear código').waitFor();
            assert.equal((await api(page, '/api/cash-sessions/current')).body.session.openingCents, 50000);
        },
    ],
];
