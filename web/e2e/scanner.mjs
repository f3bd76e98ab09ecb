// A scanner in every state of the counter: a scan goes to the sale from the
// till and the windows of ringing it up (the payment, a weight being asked,
// the recorded sale, the customer picker), to nothing from the others (the
// sales list, a return, the cash), and never into the field the cashier was
// typing in; a person's typing there stays as typed.
import assert from 'node:assert/strict';
import {
    axeCheck,
    money,
    ownSales,
    saleLines,
    keysAt,
    scan,
    screenshots,
    shownWhole,
    typeAsPerson,
    typeThenScan,
} from './harness.mjs';
import { cheese, ham, oil, soap } from './products.mjs';

const lineOf = (page, name) => saleLines(page).getByRole('row', { name: new RegExp(name) });
const focusedLabel = (page) =>
    page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.id);
const focusIn = (page, label) =>
    page.waitForFunction((label) => {
        const el = document.activeElement;
        return (
            el?.getAttribute('aria-label') === label ||
            (el?.id && document.querySelector(`label[for="${el.id}"]`)?.textContent?.startsWith(label))
        );
    }, label);
const told = (page, text) => page.getByRole('alert').filter({ hasText: text }).first().waitFor();

async function cancelSale(page) {
    const cancel = page.getByRole('button', { name: 'Cancelar venta' });
    if (await cancel.count()) await cancel.click();
    await page.getByText('Escanea un producto o búscalo por nombre.').waitFor();
}

// The requests the page sends to paths starting with `prefix`, from now on.
function watchRequests(page, method, prefix) {
    const seen = [];
    const onRequest = (request) => {
        const path = new URL(request.url()).pathname;
        if (request.method() === method && path.startsWith(prefix)) seen.push(path);
    };
    page.on('request', onRequest);
    return { seen, stop: () => page.off('request', onRequest) };
}

export const scannerFlows = [
    [
        'a scan while Cobrar is open joins the sale and never becomes the cash received; an amount no cashier means shows no change',
        async ({ page, shots }) => {
            await scan(page, oil.code);
            await lineOf(page, oil.name).getByText('1 pz').waitFor();
            await page.keyboard.press('F5');
            const pay = page.getByRole('dialog', { name: 'Cobrar' });
            await focusIn(page, 'Efectivo recibido');
            const cash = pay.getByLabel('Efectivo recibido');
            await typeAsPerson(page, '100');
            await pay.getByText(money(10000 - oil.priceCents)).waitFor();

            // One more item handed over at payment: it joins the sale, the cash stays as typed.
            await scan(page, soap.code);
            await pay
                .getByText(money(oil.priceCents + soap.priceCents))
                .first()
                .waitFor();
            await told(page, `Se agregó ${soap.name} (código ${soap.code}) a la venta.`);
            assert.equal(await cash.inputValue(), '100');
            await pay.getByText(money(10000 - oil.priceCents - soap.priceCents)).waitFor();
            // An unknown 8-digit code is refused as a code, not taken as money.
            await scan(page, '75012345');
            await told(page, 'Ningún producto tiene el código “75012345”: se quitó de “Efectivo recibido”');
            assert.equal(await cash.inputValue(), '100');
            assert.equal(await focusedLabel(page), 'Efectivo recibido');

            // Typed by hand, the same figure is questioned before anything is sent.
            await page.keyboard.press('Control+A');
            await typeAsPerson(page, '75012345');
            await pay.getByText(/deja un cambio de \$75,012,281\.50, más que un billete de \$1,000\.00/).waitFor();
            assert.equal(await pay.getByText('Cambio', { exact: true }).count(), 0);
            assert.ok(await pay.getByRole('button', { name: /^Cobrar \$/ }).isDisabled());
            await screenshots(page, shots, 'counter-pay-refused-change');
            await page.keyboard.press('Control+A');
            await typeAsPerson(page, '100');
            const before = (await ownSales(page)).length;
            await page.keyboard.press('Enter');
            const done = page.getByRole('dialog', { name: /^Venta \d+ registrada$/ });
            await done.waitFor();
            assert.equal(
                await done.getByTestId('change').textContent(),
                money(10000 - oil.priceCents - soap.priceCents),
            );
            const sales = await ownSales(page);
            assert.equal(sales.length, before + 1);
            const sold = sales.sort((a, b) => b.folio - a.folio)[0];
            assert.deepEqual(sold.items.map((i) => i.productName).sort(), [oil.name, soap.name].sort());
            assert.equal(sold.paidCents, 10000);
            await page.keyboard.press('Enter');
            await done.waitFor({ state: 'detached' });
        },
    ],
    [
        "a scan while a weight is asked goes to the sale and the weight stays as typed; a weight typed at a machine's pace right after its scan lands in its window",
        async ({ page, shots }) => {
            await scan(page, cheese.code);
            const weigh = page.getByRole('dialog', { name: cheese.name });
            const field = weigh.getByLabel('Cantidad (kilos)');
            await focusIn(page, 'Cantidad (kilos)');
            await typeAsPerson(page, '0.2');
            await scan(page, soap.code);
            await told(page, `Se agregó ${soap.name} (código ${soap.code}) a la venta.`);
            // Another product by weight waits for this window to close.
            await scan(page, ham.code);
            await told(page, `${ham.name}: falta la cantidad; se pide al cerrar esta ventana.`);
            assert.equal(await field.inputValue(), '0.2');
            await typeAsPerson(page, '5');
            await weigh.getByText(`= ${money(3500)}`).waitFor();
            await screenshots(page, shots, 'counter-scan-while-weighing');
            await page.keyboard.press('Enter');
            await lineOf(page, cheese.name).getByText('0.250 kg').waitFor();
            await lineOf(page, soap.name).getByText('1 pz').waitFor();
            // The waiting product is asked for next; chosen by amount, its field takes the keyboard.
            const hamWeight = page.getByRole('dialog', { name: ham.name });
            await hamWeight.waitFor();
            await hamWeight.getByText('Por importe').click();
            await focusIn(page, 'Importe');
            await typeAsPerson(page, '50');
            await page.keyboard.press('Enter');
            await hamWeight.waitFor({ state: 'detached' });
            await lineOf(page, ham.name).getByText(money(5000)).first().waitFor();

            // The scanner's Enter and a weight keyed as fast as a person keys follow each other at once.
            await scan(page, cheese.code);
            await keysAt(page, [
                ['1', 40],
                ['.', 45],
                ['2', 40],
                ['Enter', 45],
            ]);
            await lineOf(page, cheese.name).getByText('1.450 kg').waitFor();
            // A big order, so the line's figures are wide.
            await lineOf(page, cheese.name)
                .getByRole('button', { name: /cambiar la cantidad/ })
                .click();
            await page.getByRole('dialog', { name: cheese.name }).getByLabel('Cantidad (kilos)').fill('12.45');
            await page.keyboard.press('Enter');
            await lineOf(page, cheese.name).getByText('12.450 kg').waitFor();
            // On a phone the stock note under the name leaves the line's buttons in view.
            await page.setViewportSize({ width: 390, height: 844 });
            await lineOf(page, cheese.name)
                .getByText(/Se puede vender de todos modos/)
                .waitFor();
            for (const action of ['Una menos de', 'Una más de', 'Quitar']) {
                await shownWhole(lineOf(page, cheese.name).getByRole('button', { name: `${action} ${cheese.name}` }));
            }
            await screenshots(page, shots, 'counter-bulk-stock-note', [[390, 844]]);
            await page.setViewportSize({ width: 1280, height: 800 });
            assert.equal(await page.getByLabel('Buscar producto o escanear código').inputValue(), '');
            await scan(page, soap.code);
            await lineOf(page, soap.name).getByText('2 pz').waitFor();
            await cancelSale(page);
        },
    ],
    [
        'a scan over the customer picker goes to the sale, over the sales list, a return and the cash adds nothing; what was typed there stays',
        async ({ page, shots }) => {
            // The sales list stays open, and the sale as it was.
            await page.keyboard.press('F9');
            const sales = page.getByRole('dialog', { name: 'Ventas del turno' });
            await sales.getByRole('button', { name: 'Ver' }).first().waitFor();
            await scan(page, soap.code);
            await told(page, `Se escaneó el código “${soap.code}”`);
            await sales.getByRole('button', { name: 'Ver' }).first().waitFor();

            // From "Ver" the keyboard is in the sale's first line to return.
            await sales.getByRole('button', { name: 'Ver' }).first().focus();
            await page.keyboard.press('Enter');
            const detail = page.getByRole('dialog', { name: /^Venta \d+$/ });
            await detail.waitFor();
            await page.waitForFunction(() =>
                document.activeElement?.getAttribute('aria-label')?.startsWith('Devolver de'),
            );
            await typeAsPerson(page, '1');
            const returning = await focusedLabel(page);
            await scan(page, oil.code);
            await told(
                page,
                `Se escaneó el código “${oil.code}” en “${returning}”: se quitó de ahí y no se agregó nada.`,
            );
            assert.equal(await detail.getByLabel(returning).inputValue(), '1');
            await screenshots(page, shots, 'counter-scan-over-return');
            // Back to the list, the keyboard is on the sale just seen.
            await detail.getByRole('button', { name: '← Ventas' }).click();
            await page.waitForFunction(() => document.activeElement?.textContent === 'Ver');
            await page.keyboard.press('Escape');
            await sales.waitFor({ state: 'detached' });
            await page.getByText('Escanea un producto o búscalo por nombre.').waitFor();

            // The customer picker keeps the name typed; the scan joins the sale.
            await page.getByRole('complementary', { name: 'Cobro' }).getByRole('button', { name: 'Elegir' }).click();
            const picker = page.getByRole('dialog', { name: 'Cliente de la venta' });
            await focusIn(page, 'Buscar cliente');
            await typeAsPerson(page, 'Jos');
            await scan(page, soap.code);
            await told(page, `${soap.name}: se agregó a la venta.`);
            assert.equal(await picker.getByLabel('Buscar cliente').inputValue(), 'Jos');
            await page.keyboard.press('Escape');
            await lineOf(page, soap.name).getByText('1 pz').waitFor();

            // The cash window keeps the amount of a cash movement as typed, and adds nothing.
            await page.keyboard.press('F10');
            const cash = page.getByRole('dialog', { name: 'Caja y turno' });
            await focusIn(page, 'Importe');
            await typeAsPerson(page, '120');
            await scan(page, oil.code);
            await told(page, `Se escaneó el código “${oil.code}” en “Importe”: se quitó de ahí y no se agregó nada.`);
            assert.equal(await cash.getByLabel('Importe').inputValue(), '120');
            await page.keyboard.press('Escape');
            assert.equal(await lineOf(page, oil.name).count(), 0);
            await scan(page, oil.code);
            await lineOf(page, oil.name).getByText('1 pz').waitFor();

            // On a phone, the same at payment.
            await page.setViewportSize({ width: 390, height: 844 });
            await page.keyboard.press('F5');
            const pay = page.getByRole('dialog', { name: 'Cobrar' });
            await focusIn(page, 'Efectivo recibido');
            await typeAsPerson(page, '500');
            await scan(page, soap.code);
            await lineOf(page, soap.name).getByText('2 pz').waitFor();
            assert.equal(await pay.getByLabel('Efectivo recibido').inputValue(), '500');
            await screenshots(page, shots, 'counter-scan-at-payment-phone', [[390, 844]]);
            await page.keyboard.press('Escape');
            await page.setViewportSize({ width: 1280, height: 800 });

            // A person's typing at the counter still searches.
            await page.locator('body').click({ position: { x: 5, y: 300 } });
            await typeAsPerson(page, 'aceite');
            await page.getByRole('option', { name: new RegExp(oil.name) }).waitFor();
            await page.keyboard.press('Escape');
            await cancelSale(page);
        },
    ],
    [
        'the counter and each of its windows pass the accessibility scan, moderate findings included',
        async ({ page }) => {
            const check = (name) => axeCheck(page, `counter: ${name}`, { moderate: true });
            const window = async (name) => {
                const dialog = page.getByRole('dialog', { name });
                await dialog.waitFor();
                return dialog;
            };
            const closed = async (dialog) => {
                await page.keyboard.press('Escape');
                await dialog.waitFor({ state: 'detached' });
            };
            // Notices of the flows before have gone, so none fades out while colours are read.
            await page.waitForFunction(() => document.querySelectorAll('.mantine-Notification-root').length === 0);
            await scan(page, soap.code);
            await lineOf(page, soap.name).getByText('1 pz').waitFor();
            await check('a sale');

            await lineOf(page, soap.name)
                .getByRole('button', { name: /cambiar la cantidad/ })
                .click();
            let dialog = await window(soap.name);
            await check('quantity');
            await closed(dialog);
            await scan(page, cheese.code);
            dialog = await window(cheese.name);
            await check('weight');
            await closed(dialog);

            await page.getByRole('complementary', { name: 'Cobro' }).getByRole('button', { name: 'Elegir' }).click();
            dialog = await window('Cliente de la venta');
            await check('customer picker');
            await closed(dialog);

            await page.keyboard.press('F9');
            dialog = await window('Ventas del turno');
            await dialog.getByRole('button', { name: 'Ver' }).first().click();
            const detail = await window(/^Venta \d+$/);
            await detail.getByRole('button', { name: '← Ventas' }).waitFor();
            await check('a sale of the shift');
            await detail.getByRole('button', { name: '← Ventas' }).click();
            await dialog.getByRole('button', { name: 'Ver' }).first().waitFor();
            await check('sales of the shift');
            await closed(dialog);

            await page.keyboard.press('F10');
            dialog = await window('Caja y turno');
            for (const tab of await dialog.getByRole('tab').all()) {
                await tab.click();
                await check(`cash, ${await tab.textContent()}`);
            }
            await closed(dialog);

            await page.getByRole('button', { name: /^Teclas/ }).click();
            dialog = await window('Teclas de la caja');
            await check('keys');
            await closed(dialog);
            await page.keyboard.press('F1');
            dialog = await window('Ayuda');
            await check('help');
            await closed(dialog);

            await page.keyboard.press('F5');
            await window('Cobrar');
            await focusIn(page, 'Efectivo recibido');
            await typeAsPerson(page, '100');
            await page.keyboard.press('Enter');
            dialog = await window(/^Venta \d+ registrada$/);
            await check('recorded sale');
            await page.keyboard.press('Enter');
            await dialog.waitFor({ state: 'detached' });
        },
    ],
    [
        'no sale while the cash received cannot be read or is refused; a slow scan after typed cash goes to the sale',
        async ({ page, shots }) => {
            await scan(page, soap.code);
            await lineOf(page, soap.name).getByText('1 pz').waitFor();
            const charges = watchRequests(page, 'PUT', '/api/sales');
            await page.keyboard.press('F5');
            const pay = page.getByRole('dialog', { name: 'Cobrar' });
            await focusIn(page, 'Efectivo recibido');
            const cash = pay.getByLabel('Efectivo recibido');
            const charge = pay.getByRole('button', { name: /^Cobrar \$/ });
            for (const [typed, says] of [
                ['50,5', 'Usa punto para los decimales (por ejemplo 50.50)'],
                ['20.555', 'Un importe lleva a lo más dos decimales.'],
                ['1,00', 'Usa punto para los decimales (por ejemplo 1.00)'],
                ['507501000000024', 'deja un cambio de $507,501,000,000,005.50'],
            ]) {
                await page.keyboard.press('Control+A');
                await typeAsPerson(page, typed);
                await pay.getByText(says, { exact: false }).waitFor();
                assert.ok(await charge.isDisabled(), typed);
                if (typed === '50,5') await screenshots(page, shots, 'counter-pay-unreadable');
                await page.keyboard.press('Enter');
                assert.equal(await cash.inputValue(), typed);
            }

            // The cashier types 100 and scans one more item with a scanner as slow as typing.
            await page.keyboard.press('Control+A');
            await typeThenScan(page, '100', oil.code);
            await told(page, `Se agregó ${oil.name} (código ${oil.code}) a la venta.`);
            await pay.getByRole('button', { name: `Cobrar ${money(soap.priceCents + oil.priceCents)}` }).waitFor();
            assert.equal(await cash.inputValue(), '100');
            assert.deepEqual(charges.seen, []);
            charges.stop();

            // What the cashier meant is charged.
            await page.keyboard.press('Enter');
            const done = page.getByRole('dialog', { name: /^Venta \d+ registrada$/ });
            await done.waitFor();
            const sold = (await ownSales(page)).sort((a, b) => b.folio - a.folio)[0];
            assert.deepEqual(sold.items.map((i) => i.productName).sort(), [oil.name, soap.name].sort());
            assert.deepEqual(
                sold.payments.map((p) => [p.method, p.tenderedCents]),
                [['cash', 10000]],
            );
            await page.keyboard.press('Enter');
            await done.waitFor({ state: 'detached' });
        },
    ],
    [
        "a quantity typed over a line's replaces it (1 pz and 3 is 3); a name typed and Enter is searched, not asked for as a code",
        async ({ page, shots }) => {
            const codes = watchRequests(page, 'GET', '/api/scan/');
            await page.locator('body').click({ position: { x: 5, y: 300 } });
            await typeAsPerson(page, 'aceite');
            await page.keyboard.press('Enter');
            await lineOf(page, oil.name).getByText('1 pz').waitFor();
            assert.deepEqual(codes.seen, []);
            codes.stop();

            await lineOf(page, oil.name)
                .getByRole('button', { name: /cambiar la cantidad/ })
                .click();
            const qty = page.getByRole('dialog', { name: oil.name });
            await focusIn(page, 'Cantidad (piezas)');
            await screenshots(page, shots, 'counter-quantity-selected');
            await typeAsPerson(page, '3');
            await page.keyboard.press('Enter');
            await qty.waitFor({ state: 'detached' });
            await lineOf(page, oil.name).getByText('3 pz').waitFor();
            assert.equal(await page.getByTestId('total').textContent(), money(3 * oil.priceCents));
            // And at once, as fast as a machine types.
            await lineOf(page, oil.name)
                .getByRole('button', { name: /cambiar la cantidad/ })
                .click();
            await focusIn(page, 'Cantidad (piezas)');
            await page.keyboard.type('2');
            await page.keyboard.press('Enter');
            await lineOf(page, oil.name).getByText('2 pz').waitFor();
            await cancelSale(page);
        },
    ],
];
