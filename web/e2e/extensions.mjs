// An extension's life through the Extensions screen, against the real server:
// a package built here (module assembled with wat2wasm, zipped with zip) is
// previewed, installed, its permissions changed, disabled and enabled,
// updated, uninstalled keeping its data, and its orphaned data purged.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { axeCheck, screenshots } from './harness.mjs';

const id = 'e2e-demo';
const name = 'Demo de pruebas';

const wat = `(module
  (memory (export "memory") 1)
  (func (export "on_sale"))
  (func (export "on_feed")))`;

function manifest(version, hosts, extensionId) {
    return JSON.stringify({
        sdk: 1,
        id: extensionId,
        name,
        version,
        description: 'Paquete armado por la prueba de punta a punta.',
        permissions: { storage: true, actions: ['products.list'], sources: ['feed'], ...(hosts ? { hosts } : {}) },
        events: { listen: { internal: { 'core.sale.completed': 'on_sale' }, source: { feed: 'on_feed' } } },
    });
}

// A package as a shop would receive it: manifest.json and plugin.wasm in a zip.
async function buildPackage(dir, version, hosts, extensionId = id) {
    const work = await mkdtemp(join(dir, `pkg-${extensionId}-${version}-`));
    await writeFile(join(work, 'module.wat'), wat);
    execFileSync('wat2wasm', [join(work, 'module.wat'), '-o', join(work, 'plugin.wasm')]);
    await writeFile(join(work, 'manifest.json'), manifest(version, hosts, extensionId));
    const zip = join(dir, `${extensionId}-${version}.zip`);
    execFileSync('zip', ['-q', '-X', '-j', zip, join(work, 'manifest.json'), join(work, 'plugin.wasm')]);
    return { name: `${extensionId}-${version}.zip`, mimeType: 'application/zip', buffer: await readFile(zip) };
}

// Through the API as the signed-in user: install switched off with nothing granted, and uninstall.
async function apiRequest(page, url, method, path, multipart) {
    const token = await page.evaluate(() => localStorage.getItem('quorvane.token'));
    const reply = await page.request.fetch(`${url}${path}`, {
        method,
        headers: { Authorization: `Bearer ${token}` },
        multipart,
    });
    assert.ok(reply.ok(), `${method} ${path}: ${reply.status()} ${await reply.text()}`);
    return reply.status() === 204 ? null : reply.json();
}

async function apiInstall(page, url, pkg) {
    const { sha256 } = await apiRequest(page, url, 'POST', '/api/extensions/preview', { package: pkg });
    const approval = { sha256, granted: [], enabled: false };
    await apiRequest(page, url, 'POST', '/api/extensions', { package: pkg, approval: JSON.stringify(approval) });
}

// The shop's database, or the extensions' own one (packages and stored keys).
function sql(dataDir, query, file = 'telk.db') {
    return execFileSync('sqlite3', ['-cmd', '.timeout 5000', join(dataDir, file), query])
        .toString()
        .trim();
}

const permissionRows = (dataDir) =>
    sql(
        dataDir,
        `SELECT kind || '|' || name || '|' || granted || '|' || pending FROM extension_permissions WHERE extension_id = '${id}' ORDER BY kind, name`,
    ).split('\n');

async function choosePackage(page, dialog, file) {
    const [chooser] = await Promise.all([
        page.waitForEvent('filechooser'),
        dialog.getByLabel('Paquete de la extensión (.zip)').click(),
    ]);
    await chooser.setFiles(file);
}

const heading = (page, text) => page.getByRole('heading', { name: text, level: 1 }).waitFor();
const permissionRow = (page, label) =>
    page.getByRole('list', { name: 'Permisos' }).getByRole('listitem').filter({ hasText: label });

// The routes this flow needs, probed before it runs.
export const extensionRoutes = ['/api/extensions', '/api/extension-switch', '/api/extension-storage/orphans'];

export const extensionFlows = [
    [
        'an extension is previewed, installed, changed, updated, uninstalled keeping its data, and its data purged',
        async ({ page, url, shots, server }) => {
            const dir = await mkdtemp(join(tmpdir(), 'quorvane-e2e-ext-'));
            try {
                const v1 = await buildPackage(dir, '1.0.0', ['feed.example.com']);
                const v2 = await buildPackage(dir, '1.1.0', ['feed.example.com', 'api.example.com']);
                const other = await buildPackage(dir, '1.0.0', ['feed.example.com'], 'e2e-otra');

                await page.goto(`${url}/#/extensiones`);
                await heading(page, 'Extensiones');
                await page.getByText('Todavía no hay extensiones.', { exact: false }).waitFor();
                await page
                    .getByRole('switch', { name: 'Extensiones encendidas', checked: true })
                    .waitFor({ state: 'attached' });
                await screenshots(page, shots, 'extensions-empty');

                // Preview: the sensitive source starts unticked, the others ticked.
                await page.getByRole('button', { name: 'Subir paquete' }).click();
                const install = page.getByRole('dialog', { name: 'Instalar una extensión' });
                await install.getByText('Elige el archivo').waitFor();
                await axeCheck(page, 'install dialog');
                await choosePackage(page, install, v1);
                await install.getByText('Instalación nueva').waitFor();
                const box = (label) => install.getByRole('checkbox', { name: new RegExp(label) });
                assert.equal(await box('Mantener una conexión de eventos «feed»').isChecked(), false);
                assert.equal(await box('Consultar los productos').isChecked(), true);
                assert.equal(await box('Guardar datos propios en el software').isChecked(), true);
                await screenshots(page, shots, 'extensions-preview');
                await axeCheck(page, 'install preview');
                await install.getByRole('button', { name: 'Instalar', exact: true }).click();
                await heading(page, name);
                assert.deepEqual(permissionRows(server.dataDir), [
                    'action|products.list|1|0',
                    'event|core.sale.completed|1|0',
                    'host|feed.example.com|0|0',
                    'source|feed|0|0',
                    'storage||1|0',
                ]);

                // Revoke and grant again; the log shows both.
                const products = permissionRow(page, 'Consultar los productos');
                await products.getByRole('button', { name: 'Revocar' }).click();
                await products.getByText('Negado').waitFor();
                assert.ok(permissionRows(server.dataDir).includes('action|products.list|0|0'));
                await products.getByRole('button', { name: 'Conceder' }).click();
                await products.getByText('Concedido').waitFor();
                assert.ok(permissionRows(server.dataDir).includes('action|products.list|1|0'));
                await screenshots(page, shots, 'extension-permissions');
                await page.getByRole('tab', { name: 'Registro' }).click();
                const log = page.getByRole('table', { name: 'Registro de la extensión' });
                await log.getByText('Permiso revocado').waitFor();
                await log.getByText('Permiso concedido').waitFor();
                // An event its module failed, as the dispatcher notes it: told as a sentence, the note kept folded.
                const tenantOf = sql(server.dataDir, `SELECT tenant_id FROM extensions WHERE id = '${id}'`);
                const note = 'Evento core.sale.completed (id 0190b2c4-e2e, seq 39), intento 1: guest: falla provocada';
                sql(
                    server.dataDir,
                    `INSERT INTO extension_log (id, tenant_id, extension_id, kind, at, what, detail) VALUES ('e2e-fallo', '${tenantOf}', '${id}', 'error', ${Date.now()}, 'event-failed', '${note}')`,
                );
                await page.getByRole('main').getByText('Errores', { exact: true }).click();
                await log.getByText('Un evento no se atendió').waitFor();
                await log
                    .getByText(
                        'La extensión no pudo atender una venta (intento 1): falla provocada. Lo vuelve a intentar sola más tarde.',
                    )
                    .waitFor();
                assert.equal(await log.getByText(note).isVisible(), false);
                await log.getByText('Detalle técnico').click();
                await log.getByText(note).waitFor();
                await screenshots(page, shots, 'extension-log');
                await page.getByRole('main').getByText('Todo', { exact: true }).click();

                // Off and on again.
                const active = page.getByRole('main').getByRole('switch', { name: 'Activa' });
                // The switch stays disabled until the list is fetched again after each change;
                // a forced click before then would be lost.
                const activeIs = (checked) =>
                    page
                        .getByRole('main')
                        .getByRole('switch', { name: 'Activa', checked, disabled: false })
                        .waitFor({ state: 'attached' });
                await active.click({ force: true });
                await activeIs(false);
                assert.equal(sql(server.dataDir, `SELECT enabled FROM extensions WHERE id = '${id}'`), '0');
                await active.click({ force: true });
                await activeIs(true);
                assert.equal(sql(server.dataDir, `SELECT enabled FROM extensions WHERE id = '${id}'`), '1');

                // Data the extension would have stored, so that keeping it shows.
                const tenant = sql(server.dataDir, `SELECT tenant_id FROM extensions WHERE id = '${id}'`);
                sql(
                    server.dataDir,
                    `INSERT INTO extension_storage (tenant_id, extension_id, key, value, updated_at) VALUES ('${tenant}', '${id}', 'contador', CAST('7' AS BLOB), 0)`,
                    'extensions.db',
                );
                await page.getByRole('tab', { name: 'Almacén' }).click();
                await page.getByText('Claves: 1 de 10,000').waitFor();

                // Update. Another installed extension's package, at the version it has, is refused as
                // another extension's package, not as a version that is not newer.
                await apiInstall(page, url, other);
                await page.getByRole('button', { name: 'Actualizar', exact: true }).click();
                const update = page.getByRole('dialog', { name: `Actualizar «${name}»` });
                await choosePackage(page, update, other);
                await update.getByText(`El paquete es de la extensión «e2e-otra», no de «${id}».`).waitFor();
                assert.equal(await update.getByRole('button', { name: /Actualizar a/ }).count(), 0);
                await screenshots(page, shots, 'extensions-update-other-package');
                await apiRequest(page, url, 'DELETE', '/api/extensions/e2e-otra?keepData=false&fields=keep');

                // The new host of the right package comes in pending.
                await choosePackage(page, update, v2);
                await update.getByText('1.0.0 → 1.1.0', { exact: false }).waitFor();
                await screenshots(page, shots, 'extensions-update-preview');
                await update.getByRole('button', { name: 'Actualizar a 1.1.0' }).click();
                await update.waitFor({ state: 'detached' });
                await page.getByText('versión 1.1.0', { exact: false }).waitFor();
                assert.ok(permissionRows(server.dataDir).includes('host|api.example.com|0|1'));
                await page.getByRole('tab', { name: 'Permisos' }).click();
                await permissionRow(page, 'Conectarse a api.example.com').getByText('Esperando aprobación').waitFor();

                // Uninstall keeping the data; it shows among the orphans and is purged.
                await page.getByRole('button', { name: 'Desinstalar' }).click();
                const remove = page.getByRole('dialog', { name: `Desinstalar «${name}»` });
                await remove.getByRole('checkbox', { name: /Conservar los datos/ }).check();
                await screenshots(page, shots, 'extensions-uninstall');
                await remove.getByRole('button', { name: 'Desinstalar' }).click();
                await heading(page, 'Extensiones');
                const orphans = page.getByRole('table', { name: 'Datos de extensiones desinstaladas' });
                await orphans.getByText(id).waitFor();
                await screenshots(page, shots, 'extensions-orphans');
                await orphans.getByRole('button', { name: 'Borrar' }).click();
                await page
                    .getByRole('dialog', { name: '¿Borrar estos datos?' })
                    .getByRole('button', { name: 'Borrar para siempre' })
                    .click();
                await orphans.waitFor({ state: 'detached' });
                assert.equal(
                    sql(
                        server.dataDir,
                        `SELECT count(*) FROM extension_storage WHERE extension_id = '${id}'`,
                        'extensions.db',
                    ),
                    '0',
                );
            } finally {
                await rm(dir, { recursive: true, force: true });
            }
        },
    ],
];
