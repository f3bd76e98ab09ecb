// An extension's own screens against the real server: a package built here
// (module assembled with wat2wasm, zipped with zip) brings an admin view and a
// checkout command. The view opens from the menu in a sandboxed frame, calls
// its function, which sends a ui event back to it; the event stream is one
// per browser however many tabs are open; the command adds a line to a sale,
// and the sale leaves its audit entry.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { newTab, screenshots, typeAsPerson } from './harness.mjs';
import { openPayment, soap } from './sale.mjs';

const oil = '7501000000031';

const id = 'e2e-vistas';
const name = 'Vistas de prueba';
const menu = 'Panel de prueba';

const emitted = '{"name":"hecho","level":"ui","data":{"n":1},"all":true}';
const pong = '{"pong":true}';
const promo = `{"ops":[{"op":"addItem","sku":"${soap.code}"}],"message":"Promoción aplicada"}`;
const wasmText = (s) => s.replaceAll('"', '\\"');

// "ping" sends a ui event to every open page and answers; "promo" proposes a line.
const wat = `(module
  (import "extism:host/env" "alloc" (func $alloc (param i64) (result i64)))
  (import "extism:host/env" "store_u8" (func $store_u8 (param i64 i32)))
  (import "extism:host/env" "output_set" (func $output_set (param i64 i64)))
  (import "extism:host/user" "events_emit" (func $emit (param i64) (result i64)))
  (memory (export "memory") 1)
  (data (i32.const 0) "${wasmText(emitted)}")
  (data (i32.const 256) "${wasmText(pong)}")
  (data (i32.const 512) "${wasmText(promo)}")
  (func $block (param $ptr i32) (param $len i32) (result i64)
    (local $b i64) (local $i i32)
    (local.set $b (call $alloc (i64.extend_i32_u (local.get $len))))
    (block $done (loop $next
      (br_if $done (i32.ge_u (local.get $i) (local.get $len)))
      (call $store_u8 (i64.add (local.get $b) (i64.extend_i32_u (local.get $i)))
                      (i32.load8_u (i32.add (local.get $ptr) (local.get $i))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $next)))
    (local.get $b))
  (func $out (param $ptr i32) (param $len i32)
    (call $output_set (call $block (local.get $ptr) (local.get $len)) (i64.extend_i32_u (local.get $len))))
  (func (export "ping") (result i32)
    (drop (call $emit (call $block (i32.const 0) (i32.const ${Buffer.byteLength(emitted)}))))
    (call $out (i32.const 256) (i32.const ${Buffer.byteLength(pong)}))
    (i32.const 0))
  (func (export "promo") (result i32)
    (call $out (i32.const 512) (i32.const ${Buffer.byteLength(promo)}))
    (i32.const 0)))`;

const manifest = JSON.stringify({
    sdk: 1,
    id,
    name,
    version: '1.0.0',
    description: 'Vista y comando de caja armados por la prueba de punta a punta.',
    permissions: { checkout: ['sale.read', 'sale.modify'] },
    events: { emit: { ui: ['hecho'] } },
    ui: {
        admin: [{ menu, view: 'ui/panel/', fns: ['ping'], events: [`${id}.hecho`] }],
        dashboard: [
            {
                id: 'resumen',
                title: 'Resumen de prueba',
                view: 'ui/panel/',
                fns: ['ping'],
                events: [`${id}.hecho`],
                sizes: ['md', 'wide'],
                defaultSize: 'wide',
            },
        ],
        checkout: [
            { id: 'promo', label: 'Promo jabón', fn: 'promo' },
            { id: 'ver', label: 'Ver venta', view: 'ui/caja/', size: 'md' },
            {
                id: 'notas',
                label: 'Notas de venta',
                icon: 'receipt',
                view: 'ui/notas/',
                size: 'sm',
                display: 'panel',
                resident: true,
            },
        ],
    },
});

const viewHtml = `<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>${menu}</title><script type="module" src="main.js"></script></head>
<body><h1>${menu}</h1><button id="ping">Probar</button><ul id="out"></ul></body></html>`;

// What the view sees of its sandbox, written where the test can read it.
const viewScript = `import { sdk } from '/_quorvaine/sdk.js';
const out = document.getElementById('out');
const log = (text) => { const li = document.createElement('li'); li.textContent = text; out.append(li); };
const ctx = await sdk.ready;
log('contexto ' + ctx.kind + ' ' + ctx.extension.id);
if (ctx.widget) log('widget ' + ctx.widget.size);
try { localStorage.getItem('quorvane.token'); log('localStorage abierto'); } catch { log('localStorage bloqueado'); }
try { await fetch('/api/profile'); log('fetch abierto'); } catch { log('fetch bloqueado'); }
const sub = await sdk.events.subscribe('${id}.hecho', (data) => log('evento ' + JSON.stringify(data)));
log('suscripción ' + sub.ok);
await sdk.view.ready();
document.getElementById('ping').onclick = async () => {
  log('respuesta ' + JSON.stringify(await sdk.ext.invoke('ping', {})));
};
log('listo');
`;

// The checkout window: reads the sale, adds a line to it, and closes.
const counterHtml = `<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>Ver venta</title><script type="module" src="main.js"></script></head>
<body><button id="add">Agregar aceite</button><button id="close">Listo</button><ul id="out"></ul></body></html>`;

const counterScript = `import { sdk } from '/_quorvaine/sdk.js';
const out = document.getElementById('out');
const log = (text) => { const li = document.createElement('li'); li.textContent = text; out.append(li); };
const ctx = await sdk.ready;
sdk.on('sale.changed', (sale) => log('cambió a ' + sale.items.length + ' renglones'));
const sale = await sdk.sale.get();
log('comando ' + ctx.command.id + ', renglones ' + sale.output.items.length);
await sdk.view.ready();
document.getElementById('add').onclick = async () => {
  const r = await sdk.sale.apply([{ op: 'addItem', sku: '${oil}', count: 2 }, { op: 'addItem', sku: '${oil}' }]);
  log('falló en ' + r.index);
  log('aplicado ' + (await sdk.sale.apply([{ op: 'addItem', sku: '${oil}', quantityMilli: 2000 }])).ok);
  await sdk.button.setBadge('2');
};
document.getElementById('close').onclick = () => sdk.ui.close();
`;

// A panel beside the sale that stays loaded between uses: it logs when it is
// shown or hidden, and the sale's changes that reach it.
const notesHtml = `<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>Notas de venta</title><script type="module" src="main.js"></script></head>
<body><ul id="out"></ul></body></html>`;

const notesScript = `import { sdk } from '/_quorvaine/sdk.js';
const out = document.getElementById('out');
const log = (text) => { const li = document.createElement('li'); li.textContent = text; out.append(li); };
const ctx = await sdk.ready;
log('panel ' + ctx.command.id);
sdk.on('view.visibility', ({ visible }) => log('visible ' + visible));
sdk.on('sale.changed', (sale) => log('venta de ' + sale.items.length + ' renglones'));
await sdk.view.ready();
`;

async function buildPackage(dir) {
    const work = await mkdtemp(join(dir, 'pkg-'));
    await writeFile(join(work, 'module.wat'), wat);
    execFileSync('wat2wasm', [join(work, 'module.wat'), '-o', join(work, 'plugin.wasm')]);
    await writeFile(join(work, 'manifest.json'), manifest);
    await mkdir(join(work, 'ui', 'panel'), { recursive: true });
    await writeFile(join(work, 'ui', 'panel', 'index.html'), viewHtml);
    await writeFile(join(work, 'ui', 'panel', 'main.js'), viewScript);
    await mkdir(join(work, 'ui', 'caja'), { recursive: true });
    await writeFile(join(work, 'ui', 'caja', 'index.html'), counterHtml);
    await writeFile(join(work, 'ui', 'caja', 'main.js'), counterScript);
    await mkdir(join(work, 'ui', 'notas'), { recursive: true });
    await writeFile(join(work, 'ui', 'notas', 'index.html'), notesHtml);
    await writeFile(join(work, 'ui', 'notas', 'main.js'), notesScript);
    const zip = join(dir, `${id}.zip`);
    execFileSync('zip', ['-q', '-X', '-r', zip, 'manifest.json', 'plugin.wasm', 'ui'], { cwd: work });
    return readFile(zip);
}

// Installed through the API, every permission it asks for granted.
async function install(page, url, bytes) {
    const token = await page.evaluate(() => localStorage.getItem('quorvane.token'));
    const headers = { Authorization: `Bearer ${token}` };
    const pkg = { name: `${id}.zip`, mimeType: 'application/zip', buffer: bytes };
    const preview = await page.request.post(`${url}/api/extensions/preview`, { headers, multipart: { package: pkg } });
    assert.equal(preview.status(), 200, await preview.text());
    const { sha256, permissions } = await preview.json();
    const approval = { sha256, granted: permissions.map(({ kind, name }) => ({ kind, name })), enabled: true };
    const done = await page.request.post(`${url}/api/extensions`, {
        headers,
        multipart: { package: pkg, approval: JSON.stringify(approval) },
    });
    assert.equal(done.status(), 201, await done.text());
}

const frameOf = (page) => page.frameLocator(`iframe[title="${menu}"]`);
const isStream = (request) => new URL(request.url()).pathname === '/api/extensions/events';

async function openView(page, url) {
    await page.goto(`${url}/#/inicio`);
    await page.getByRole('navigation', { name: 'Extensiones' }).getByRole('link', { name: menu }).click();
    // "Probar" answers only from here on.
    await frameOf(page).getByText('listo', { exact: true }).waitFor();
}

function sql(dataDir, query) {
    return execFileSync('sqlite3', ['-cmd', '.timeout 5000', join(dataDir, 'telk.db'), query])
        .toString()
        .trim();
}

// The browser's own lines for the request the sandbox refused.
function forgetRefusals(problems) {
    const kept = problems.filter((p) => !/connect-src 'none'|Refused to connect/.test(p));
    problems.splice(0, problems.length, ...kept);
}

export const viewRoutes = ['/api/extensions/menu', '/api/extension-views', '/api/checkout/extensions'];

export const viewFlows = [
    [
        'an extension view opens from the menu in a sandbox, calls its function and receives its event',
        async ({ page, url, shots, problems }) => {
            const dir = await mkdtemp(join(tmpdir(), 'quorvane-e2e-views-'));
            try {
                await page.goto(`${url}/#/inicio`);
                await install(page, url, await buildPackage(dir));
            } finally {
                await rm(dir, { recursive: true, force: true });
            }
            await page.reload();
            await openView(page, url);
            const frame = frameOf(page);
            await frame.getByText('contexto admin e2e-vistas').waitFor();
            // The frame holds no rights of the shop's origin.
            await frame.getByText('localStorage bloqueado').waitFor();
            await frame.getByText('fetch bloqueado').waitFor();
            await frame.getByText('listo', { exact: true }).waitFor();
            forgetRefusals(problems);
            assert.equal(await page.locator(`iframe[title="${menu}"]`).getAttribute('sandbox'), 'allow-scripts');
            await frame.getByRole('button', { name: 'Probar' }).click();
            await frame.getByText('respuesta {"ok":true,"output":{"pong":true}}').waitFor();
            await frame.getByText('evento {"n":1}').waitFor();
            await screenshots(page, shots, 'extension-view');
        },
    ],
    [
        "every entry of the navigation, the extension view's included, is reachable on a short laptop window and on a phone",
        async ({ page, url, shots, problems }) => {
            const size = page.viewportSize();
            // Every module on, so the menu holds all it can.
            const flag = async (key, enabled) => {
                const status = await page.evaluate(
                    ([key, enabled]) =>
                        fetch(`/api/flags/${key}`, {
                            method: 'PUT',
                            headers: {
                                Authorization: `Bearer ${localStorage.getItem('quorvane.token')}`,
                                'Content-Type': 'application/json',
                            },
                            body: JSON.stringify({ enabled }),
                        }).then(async (r) => (await r.text(), r.status)),
                    [key, enabled],
                );
                assert.ok(status < 300, `flag ${key}: ${status}`);
            };
            await page.goto(`${url}/#/inicio`);
            await flag('kits', true);
            await flag('lots', true);
            try {
                for (const [width, height] of [
                    [1366, 650],
                    [390, 664],
                ]) {
                    await page.setViewportSize({ width, height });
                    await page.goto(`${url}/#/inicio`);
                    await page.reload();
                    await page.getByRole('heading', { name: 'Inicio', level: 1 }).waitFor();
                    if (width < 768) await page.getByRole('button', { name: 'Menú' }).click();
                    const nav = page.getByRole('navigation', { name: 'Secciones' });
                    const last = nav.getByRole('navigation', { name: 'Extensiones' }).getByRole('link', { name: menu });
                    await last.waitFor();
                    // As a person reaches it: the wheel over the menu until it shows, then a click where it shows.
                    // The drawer may still be sliding in and the scroll may be smooth, so each turn waits for
                    // the menu to hold still, turns the wheel a notch and lets two frames pass before looking.
                    const shown = () =>
                        page.evaluate(
                            ([name, h]) => {
                                const link = [...document.querySelectorAll('nav[aria-label="Extensiones"] a')].find(
                                    (a) => a.textContent === name,
                                );
                                const r = link?.getBoundingClientRect();
                                return Boolean(
                                    r &&
                                    r.top >= 0 &&
                                    r.bottom <= h &&
                                    link.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)),
                                );
                            },
                            [menu, height],
                        );
                    for (let turn = 0; !(await shown()); turn++) {
                        assert.ok(turn < 60, `the menu entry ${menu} never came into view at ${width}x${height}`);
                        await nav.hover({ trial: true });
                        const box = await nav.boundingBox();
                        await page.mouse.move(box.x + box.width / 2, Math.min(box.y + box.height, height) - 20);
                        await page.mouse.wheel(0, 400);
                        await page.evaluate(
                            () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))),
                        );
                    }
                    await screenshots(page, shots, `navigation-${width}x${height}`, [[width, height]]);
                    const at = await last.boundingBox();
                    await page.mouse.click(at.x + at.width / 2, at.y + at.height / 2);
                    await page.waitForFunction(() => location.hash.startsWith('#/vista/'));
                    // The view has tried its refused request once it is ready.
                    await frameOf(page).getByText('listo', { exact: true }).waitFor();
                    forgetRefusals(problems);
                }
            } finally {
                await page.setViewportSize(size);
                await flag('kits', false);
                await flag('lots', false);
            }
        },
    ],
    [
        'one event stream serves every tab of the browser and moves when its tab closes',
        async ({ page, url, problems }) => {
            const context = page.context();
            // This page leaves the views, and the stream with them.
            await page.goto(`${url}/#/inicio`);
            await page.reload();
            const streams = [];
            const refused = [];
            const count = (r) => isStream(r) && streams.push(r);
            const watch = (res) => isStream(res.request()) && res.status() === 429 && refused.push(res);
            context.on('request', count);
            context.on('response', watch);
            try {
                const first = await newTab(page, problems);
                await openView(first, url);
                const second = await newTab(page, problems);
                await openView(second, url);
                // The second tab hears the event through the first one's stream.
                await frameOf(second).getByRole('button', { name: 'Probar' }).click();
                await frameOf(second).getByText('evento {"n":1}').waitFor();
                assert.equal(streams.length, 1, 'one stream between two tabs');
                const moved = second.waitForRequest(isStream);
                await first.close();
                await moved;
                assert.equal(streams.length, 2);

                // Nine tabs of one user: the server's eight streams per user are never reached.
                const more = await Promise.all(Array.from({ length: 8 }, () => newTab(page, problems)));
                await Promise.all(more.map((tab) => openView(tab, url)));
                await frameOf(more[7]).getByRole('button', { name: 'Probar' }).click();
                await frameOf(more[7]).getByText('evento {"n":1}').waitFor();
                await frameOf(second).getByText('evento {"n":1}').nth(1).waitFor();
                assert.equal(streams.length, 2, 'still one stream with nine tabs');
                assert.deepEqual(refused, []);
                for (const tab of [second, ...more]) await tab.close();
                forgetRefusals(problems);
            } finally {
                context.off('request', count);
                context.off('response', watch);
            }
        },
    ],
    [
        'an extension widget is placed on the start page and opens with its size',
        async ({ page, url, shots, problems }) => {
            await page.goto(`${url}/#/inicio`);
            await page.getByRole('button', { name: 'Organizar' }).click();
            await page.getByRole('button', { name: 'Agregar' }).click();
            await page.getByRole('menuitem', { name: /Resumen de prueba/ }).click();
            await page.getByRole('button', { name: 'Guardar' }).click();
            await page.getByRole('button', { name: 'Organizar' }).waitFor();
            const widget = page.frameLocator('iframe[title="Resumen de prueba"]');
            await widget.getByText('widget wide').waitFor();
            await widget.getByText('suscripción true').waitFor();
            forgetRefusals(problems);
            await screenshots(page, shots, 'dashboard-extension-widget');
        },
    ],
    [
        'a checkout command adds a line, and the sale audits it for the extension',
        async ({ page, url, server, shots }) => {
            await page.goto(`${url}/#/caja`);
            const search = page.getByLabel('Buscar producto o escanear código');
            const openShift = page.getByRole('heading', { name: 'Abrir turno' });
            await Promise.race([search.waitFor(), openShift.waitFor()]);
            if (await openShift.isVisible()) {
                await page.getByLabel('Fondo inicial').fill('500');
                await page.getByRole('button', { name: 'Abrir turno' }).click();
                await search.waitFor();
            }
            const commands = page.getByRole('region', { name: 'Comandos de extensiones' });
            await commands.getByRole('button', { name: 'Promo jabón' }).click();
            const lines = page.getByRole('table', { name: 'Productos de la venta' });
            await lines.getByText(soap.name).waitFor();
            await page.getByText('Promoción aplicada').waitFor();
            await screenshots(page, shots, 'counter-extension-command');

            // A command's window reads the sale and changes it, all or nothing.
            await commands.getByRole('button', { name: 'Ver venta' }).click();
            const window = page.getByRole('dialog', { name: 'Ver venta' });
            const inside = window.frameLocator('iframe[title="Ver venta"]');
            await inside.getByText('comando ver, renglones 1').waitFor();
            await inside.getByRole('button', { name: 'Agregar aceite' }).click();
            await inside.getByText('falló en 0').waitFor();
            await inside.getByText('aplicado true').waitFor();
            await inside.getByText('cambió a 2 renglones').waitFor();
            await lines.getByText('Aceite 900 ml').waitFor();
            await commands.getByText('2', { exact: true }).waitFor();
            await screenshots(page, shots, 'counter-extension-window');
            // Clicked from inside: the frame goes away as the click lands, which a
            // pointer click would wait on.
            await inside.getByRole('button', { name: 'Listo' }).evaluate((b) => b.click());
            await window.waitFor({ state: 'detached' });

            // A resident panel opens beside the sale, with its icon on the button,
            // and closing it only hides it: shown again, it is the same document.
            const notesButton = commands.getByRole('button', { name: 'Notas de venta' });
            assert.equal(await notesButton.locator('svg[data-icon="receipt"]').count(), 1);
            await notesButton.click();
            const panel = page
                .getByRole('complementary', { name: 'Cobro' })
                .getByRole('region', { name: 'Notas de venta' });
            const notes = panel.frameLocator('iframe[title="Notas de venta"]');
            await notes.getByText('panel notas').waitFor();
            await screenshots(page, shots, 'counter-extension-panel');
            await panel.getByRole('button', { name: 'Cerrar Notas de venta' }).click();
            await panel.waitFor({ state: 'hidden' });
            assert.equal(
                await page.locator('iframe[title="Notas de venta"]').count(),
                1,
                'the resident panel stays loaded',
            );
            // The sale changes while it is hidden, and comes back as it was.
            await page.getByRole('button', { name: `Una más de ${soap.name}` }).click();
            await page.getByRole('button', { name: `Una menos de ${soap.name}` }).click();
            await notesButton.click();
            await notes.getByText('visible true').waitFor();
            const told = await notes.locator('li').allTextContents();
            const hidden = told.indexOf('visible false');
            assert.equal(told.filter((t) => t === 'panel notas').length, 1, told.join(' | '));
            assert.ok(hidden > 0 && told.indexOf('visible true') > hidden, told.join(' | '));
            assert.ok(told.lastIndexOf('venta de 2 renglones') > hidden, told.join(' | '));
            await panel.getByRole('button', { name: 'Cerrar Notas de venta' }).click();
            await openPayment(page);
            await typeAsPerson(page, '200');
            await page.keyboard.press('Enter');
            await page.getByRole('dialog', { name: /^Venta \d+ registrada$/ }).waitFor();
            await page.keyboard.press('Enter');
            const audit = sql(
                server.dataDir,
                `SELECT detail FROM extension_log WHERE extension_id = '${id}' AND what = 'sale.item-added'`,
            );
            assert.match(audit, new RegExp(`el comando «promo» añadió o cambió ${soap.name}`));
            assert.match(audit, /el comando «ver» añadió o cambió Aceite 900 ml \(2 pz\)/);
        },
    ],
];
