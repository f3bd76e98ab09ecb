// The stock room end to end: a product with a picture and a presentation,
// stock received and seen in the kardex, sold at the counter, then the sale
// in the history and its profit on the start page.
import assert from 'node:assert/strict';
import { deflateSync } from 'node:zlib';
import { axeCheck, scan, screenshots } from './harness.mjs';

const coffee = { name: 'Café de olla 250 g', code: 'CAFE-250', price: '45', cost: '30' };
const box = { name: 'Caja con 12', factor: '12', price: '500', barcode: '7501234567893' };
const provider = { name: 'Distribuidora Norte', phone: '8112345678' };

// The routes each flow needs; until the server serves them the flow waits.
export const stockRoutes = [
    '/api/catalog/products',
    '/api/providers',
    '/api/stock/moves?productId=x',
    '/api/presentations?productId=x',
];
export const reportRoutes = ['/api/history/day/2026/1/1', '/api/reports/profit?from=2026-01-01&to=2026-01-01'];

// A small PNG drawn here: 48×48, one colour.
function png() {
    const crcTable = Array.from({ length: 256 }, (_, n) => {
        let c = n;
        for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        return c >>> 0;
    });
    const crc = (buf) => {
        let c = 0xffffffff;
        for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
        return (c ^ 0xffffffff) >>> 0;
    };
    const chunk = (type, data) => {
        const len = Buffer.alloc(4);
        len.writeUInt32BE(data.length);
        const body = Buffer.concat([Buffer.from(type), data]);
        const sum = Buffer.alloc(4);
        sum.writeUInt32BE(crc(body));
        return Buffer.concat([len, body, sum]);
    };
    const size = 48;
    const header = Buffer.alloc(13);
    header.writeUInt32BE(size, 0);
    header.writeUInt32BE(size, 4);
    header.set([8, 2, 0, 0, 0], 8); // 8-bit RGB
    const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(size * 3, Buffer.from([0x8b, 0x5a, 0x2b]))]);
    const pixels = deflateSync(Buffer.concat(Array.from({ length: size }, () => row)));
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        chunk('IHDR', header),
        chunk('IDAT', pixels),
        chunk('IEND', Buffer.alloc(0)),
    ]);
}
const picture = { name: 'cafe.png', mimeType: 'image/png', buffer: png() };

async function dialog(page, title) {
    const d = page.getByRole('dialog', { name: title });
    await d.waitFor();
    return d;
}

export const stockFlows = [
    [
        'a product whose provider is registered from its form, with its cost, a picture and a presentation',
        async ({ page, url, shots }) => {
            await page.goto(`${url}/#/almacen`);
            await page.getByRole('button', { name: 'Nuevo producto' }).click();
            let form = await dialog(page, 'Nuevo producto');
            await form.getByLabel('Nombre').fill(coffee.name);
            await form.getByLabel('Código (SKU)').fill(coffee.code);
            await form.getByLabel('Descripción').fill('Café molido con canela y piloncillo');
            await form.getByLabel('Precio de venta').fill(coffee.price);
            // Guardar waits for the provider, and says so; the field says it is required.
            assert.ok(await form.getByRole('button', { name: 'Guardar' }).isDisabled());
            await form.getByText('Para guardar falta: proveedor principal.').waitFor();
            await screenshots(page, shots, 'product-form-needs-provider');
            assert.equal(await form.getByLabel(/^Proveedor principal/).getAttribute('required'), '');
            // The provider it needs is registered over the form, which keeps what was typed.
            await form.getByRole('button', { name: 'Registrar un proveedor nuevo' }).click();
            const providerForm = await dialog(page, 'Nuevo proveedor');
            await providerForm.getByLabel('Nombre').fill(provider.name);
            await providerForm.getByLabel('Teléfono').fill(provider.phone);
            await providerForm.getByRole('button', { name: 'Guardar' }).click();
            await providerForm.waitFor({ state: 'detached' });
            await page.waitForFunction(
                (name) =>
                    document.querySelector(
                        'input[aria-label="Proveedor principal"], [role="dialog"] input[placeholder="Elige un proveedor"]',
                    )?.value === name,
                provider.name,
            );
            assert.equal(await form.getByLabel('Nombre').inputValue(), coffee.name);
            assert.equal(await form.getByLabel('Precio de venta').inputValue(), coffee.price);
            await form.getByLabel('Costo').fill(coffee.cost);
            await form.getByLabel('Existencia mínima').fill('6');
            await form.getByLabel('Existencia ideal').fill('24');
            const initial = form.getByLabel('Existencia inicial');
            await initial.fill('0,250');
            await form.getByText('Usa punto para los decimales (por ejemplo 0.250)', { exact: false }).waitFor();
            assert.ok(await form.getByRole('button', { name: 'Guardar' }).isDisabled());
            await initial.fill('');
            assert.equal(await form.getByText(/^Para guardar/).count(), 0);

            // A stray scan into a quantity leaves it as it was and sends nothing, at a scanner's pace;
            // into the code field it is the code, in place of what was typed there.
            const sent = [];
            const record = (request) =>
                request.method() !== 'GET' && new URL(request.url()).pathname.startsWith('/api/') && sent.push(request);
            page.on('request', record);
            for (const [field, was] of [
                [form.getByLabel('Existencia ideal'), '24'],
                [initial, ''],
            ]) {
                await field.focus();
                await scan(page, '7501000000024');
                const notice = page.getByRole('alert').filter({ hasText: 'Se escaneó el código “7501000000024” en' });
                await notice.waitFor();
                assert.equal(await field.inputValue(), was);
                await notice.getByRole('button', { name: 'Cerrar' }).click();
                await notice.waitFor({ state: 'detached' });
            }
            const code = form.getByLabel('Código (SKU)');
            await code.fill('CAFE');
            await scan(page, coffee.code);
            assert.equal(await code.inputValue(), coffee.code);
            page.off('request', record);
            assert.deepEqual(
                sent.map((r) => r.url()),
                [],
            );
            assert.ok(await form.isVisible());
            await screenshots(page, shots, 'product-form');
            await form.getByRole('button', { name: 'Guardar' }).click();
            await form.waitFor({ state: 'detached' });

            await page.getByRole('table', { name: 'Productos' }).getByRole('link', { name: coffee.name }).waitFor();
            await screenshots(page, shots, 'products');
            await page.goto(`${url}/#/proveedores`);
            await page.getByRole('table', { name: 'Proveedores' }).getByText(provider.name).waitFor();
            await screenshots(page, shots, 'providers');
            await page.goto(`${url}/#/almacen`);
            await page.getByRole('table', { name: 'Productos' }).getByRole('link', { name: coffee.name }).waitFor();
            await axeCheck(page, 'product list');
            await page.getByRole('table', { name: 'Productos' }).getByRole('link', { name: coffee.name }).click();
            await page.getByRole('heading', { name: coffee.name }).waitFor();
            const [chooser] = await Promise.all([
                page.waitForEvent('filechooser'),
                page.getByRole('button', { name: 'Subir foto' }).click(),
            ]);
            await chooser.setFiles(picture);
            await page.getByRole('button', { name: 'Cambiar foto' }).waitFor();
            await page.getByRole('img', { name: coffee.name }).waitFor();

            await page.getByRole('button', { name: 'Nueva presentación' }).click();
            form = await dialog(page, 'Nueva presentación');
            await form.getByLabel('Nombre').fill(box.name);
            await form.getByLabel(/^Contiene/).fill(box.factor);
            await form.getByLabel('Precio').fill(box.price);
            await form.getByLabel('Código de barras').fill(box.barcode);
            await form.getByRole('button', { name: 'Guardar' }).click();
            const presentations = page.getByRole('table', { name: 'Presentaciones' });
            await presentations.getByText(box.name).waitFor();
            await presentations.getByRole('button', { name: 'Editar' }).click();
            form = await dialog(page, 'Editar presentación');
            const [boxChooser] = await Promise.all([
                page.waitForEvent('filechooser'),
                form.getByRole('button', { name: 'Subir foto' }).click(),
            ]);
            await boxChooser.setFiles(picture);
            await form.getByRole('img', { name: box.name }).waitFor();
            await form.locator('form').getByRole('button', { name: 'Cerrar' }).click();
            await presentations.getByRole('img', { name: box.name }).waitFor();
            await screenshots(page, shots, 'product-detail');
        },
    ],
    [
        'stock received shows in the kardex with what it left',
        async ({ page, shots }) => {
            await page.getByRole('tab', { name: 'Mover existencia' }).click();
            const move = page.getByRole('form', { name: 'Mover existencia' });
            await move.getByLabel('Cantidad').fill('24');
            await move.getByLabel('Motivo').fill('Compra');
            await move.getByRole('button', { name: 'Registrar' }).click();
            await page.getByRole('status').getByText('quedan 24 pz').waitFor();
            await screenshots(page, shots, 'stock-move');

            await page.getByRole('tab', { name: 'Kardex' }).click();
            const kardex = page.getByRole('table', { name: 'Kardex' });
            const row = kardex.getByRole('row', { name: /Ajuste/ });
            await row.getByText('24 pz').first().waitFor();
            await row.getByText('$30.00').waitFor(); // received at the provider's cost
            await screenshots(page, shots, 'kardex');
        },
    ],
    [
        'the product sells at the counter and the kardex shows the sale',
        async ({ page, url }) => {
            await page.goto(`${url}/#/caja`);
            const open = page.getByRole('heading', { name: 'Abrir turno' });
            const search = page.getByLabel('Buscar producto o escanear código');
            await Promise.race([open.waitFor(), search.waitFor()]);
            if (await open.isVisible()) {
                await page.getByLabel('Fondo inicial').fill('500');
                await page.getByRole('button', { name: 'Abrir turno' }).click();
                await search.waitFor();
            }
            await page.locator('body').click({ position: { x: 5, y: 300 } });
            await scan(page, coffee.code);
            await page.getByRole('table', { name: 'Productos de la venta' }).getByText('1 pz').waitFor();
            await page.keyboard.press('F5');
            const pay = await dialog(page, 'Cobrar');
            await pay.getByLabel('Efectivo recibido').fill('50');
            await pay.getByRole('button', { name: /^Cobrar/ }).click();
            const done = page.getByRole('dialog', { name: /^Venta \d+ registrada$/ });
            await done.waitFor();
            await done.getByRole('button', { name: 'Nueva venta' }).click();

            await page.goto(`${url}/#/almacen`);
            await page.getByRole('table', { name: 'Productos' }).getByRole('link', { name: coffee.name }).click();
            await page.getByRole('tab', { name: 'Kardex' }).click();
            await page
                .getByRole('table', { name: 'Kardex' })
                .getByRole('row', { name: /Venta/ })
                .getByText('23 pz')
                .waitFor();
        },
    ],
];

export const reportFlows = [
    [
        "the sale is in today's history and its profit on the start page",
        async ({ page, url, shots }) => {
            await page.goto(`${url}/#/historial`);
            const sales = page.getByRole('table', { name: 'Ventas' });
            await sales.getByText('$45.00').first().waitFor();
            await screenshots(page, shots, 'history');
            // The period's exports, named by the server.
            for (const [item, name] of [
                ['Ventas (CSV)', /^ventas_\d{4}-\d\d-\d\d_\d{4}-\d\d-\d\d\.csv$/],
                ['Renglones de venta (Excel)', /^ventas-renglones_\d{4}-\d\d-\d\d_\d{4}-\d\d-\d\d\.xlsx$/],
                ['Movimientos de inventario (CSV)', /^movimientos-inventario_\d{4}-\d\d-\d\d_\d{4}-\d\d-\d\d\.csv$/],
            ]) {
                await page.getByRole('button', { name: 'Descargar' }).click();
                const [file] = await Promise.all([
                    page.waitForEvent('download'),
                    page.getByRole('menuitem', { name: item }).click(),
                ]);
                assert.match(file.suggestedFilename(), name);
            }
            await page.getByText('Semana', { exact: true }).click();
            await page.getByText(/^Semana \d+ de \d{4}/).waitFor();
            await sales.getByText('$45.00').first().waitFor();

            await page.goto(`${url}/#/inicio`);
            const summary = page.getByText('Ganancia bruta').locator('..');
            // 45.00 sold at a cost of 30.00, with whatever earlier flows sold today
            await summary.getByText(/^\$\d[\d,]*\.\d\d$/).waitFor();
            // A layout cached from an earlier visit shows first; the refetch brings today's sale:
            // a profit of $15.00 or more.
            await summary
                .getByText(/^\$/)
                .first()
                .filter({ hasText: /^\$(1[5-9]|[2-9]\d|[1-9]\d\d|\d{1,3}(,\d{3})+)\.\d\d$/ })
                .waitFor();
            await page.getByRole('figure', { name: /Contra el periodo anterior/ }).waitFor();
            await screenshots(page, shots, 'dashboard');
            await axeCheck(page, 'dashboard');
        },
    ],
    [
        "the start page's layout saves with its revision; a stale window is told and reloads",
        async ({ page, url }) => {
            await page.getByRole('button', { name: 'Organizar' }).click();
            await page.getByRole('button', { name: 'Quitar' }).last().click();
            await page.getByRole('button', { name: 'Guardar' }).click();
            await page.getByRole('button', { name: 'Organizar' }).waitFor();
            const saved = await page.evaluate(async () => {
                const r = await fetch('/api/profile/dashboard', {
                    headers: { Authorization: `Bearer ${localStorage.getItem('quorvane.token')}` },
                });
                return r.json();
            });
            assert.equal(saved.version, 1);
            assert.equal(saved.layout.widgets.length, 4);

            // Another window saves meanwhile: this one's next save is refused and it shows the other's layout.
            await page.getByRole('button', { name: 'Organizar' }).click();
            await page.evaluate(async (layout) => {
                await fetch('/api/profile/dashboard', {
                    method: 'PUT',
                    headers: {
                        Authorization: `Bearer ${localStorage.getItem('quorvane.token')}`,
                        'Content-Type': 'application/json',
                    },
                    body: JSON.stringify({ layout: { ...layout, widgets: layout.widgets.slice(0, 1) }, version: 1 }),
                });
            }, saved.layout);
            await page.getByRole('button', { name: 'Guardar' }).click();
            await page.getByText('Inicio cambió en otra ventana. Vuelve a cargarlo.').waitFor();
            await page.getByRole('button', { name: 'Organizar' }).waitFor();
            await page.getByRole('figure', { name: /Contra el periodo anterior/ }).waitFor({ state: 'detached' });
            void url;
        },
    ],
];
