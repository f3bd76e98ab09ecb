// Users and roles, feature switches, backups, guided tours, and every screen
// of the page opened once, against the real server.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { axeCheck, scan, screenshots, typeStamped } from './harness.mjs';
import { soap } from './products.mjs';
import { admin, api, send, signIn, signOut, takeTours } from './shell.mjs';

// A PNG of one pixel.
const pixel = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

const cashier = { fullName: 'Luis Pérez', userName: 'luis', password: 'solo-caja-7' };

async function open(page, url, path, heading) {
    await page.goto(`${url}/#${path}`);
    await page.getByRole('heading', { name: heading, level: 1 }).waitFor();
}

// Nothing of the page is still loading.
const settled = (page) => page.waitForFunction(() => document.querySelectorAll('[aria-busy="true"]').length === 0);

// A switch is named by its title and its help; the track over it takes the click.
const switchOf = (page, title, options = {}) =>
    page.getByRole('main').getByRole('switch', { name: new RegExp(`^${title}\\b`), ...options });
const toggle = (page, title) => switchOf(page, title).click({ force: true });
// The switch shows `checked` and takes clicks again: it is disabled while its change is sent,
// and a forced click then would be lost.
const switched = (page, title, checked) =>
    switchOf(page, title, { checked, disabled: false }).waitFor({ state: 'attached' });

export const adminFlows = [
    [
        'feature switches go on and off; one refused for what it needs says why in Spanish',
        async ({ page, url, shots }) => {
            await open(page, url, '/configuracion', 'Configuración');
            await page.getByRole('tab', { name: 'Módulos' }).click();
            await switched(page, 'Kits', false);
            await toggle(page, 'Kits');
            await switched(page, 'Kits', true);
            assert.equal((await api(page, '/api/flags')).body.kits, true);
            await toggle(page, 'Kits');
            await switched(page, 'Kits', false);
            assert.equal((await api(page, '/api/flags')).body.kits, false);

            await toggle(page, 'Bloquear lotes vencidos');
            await page.getByRole('alert').getByText('Primero enciende: Lotes y caducidades.').waitFor();
            assert.equal(await switchOf(page, 'Bloquear lotes vencidos').isChecked(), false);
            assert.equal((await api(page, '/api/flags')).body['block-expired-lots'], false);

            // Roles of one's own are used next.
            await toggle(page, 'Roles');
            await switched(page, 'Roles', true);
            await screenshots(page, shots, 'settings-modules');
        },
    ],
    [
        'store settings: the RFC and the time zone are saved, and the logo goes up and shows',
        async ({ page, url, shots }) => {
            await open(page, url, '/configuracion', 'Configuración');
            await page.getByRole('tab', { name: 'Tienda' }).click();
            await page.getByLabel('RFC').fill('xaxx010101000');
            await page.getByLabel('Zona horaria').selectOption('America/Monterrey');
            await page.getByRole('button', { name: 'Guardar' }).click();
            await page.getByText('Configuración guardada.').waitFor();
            const saved = (await api(page, '/api/config')).body;
            assert.equal(saved.rfc, 'XAXX010101000');
            assert.equal(saved.timezone, 'America/Monterrey');

            const [chooser] = await Promise.all([
                page.waitForEvent('filechooser'),
                page.getByRole('button', { name: 'Subir logo' }).click(),
            ]);
            await chooser.setFiles({ name: 'logo.png', mimeType: 'image/png', buffer: Buffer.from(pixel, 'base64') });
            await page.getByRole('img', { name: 'Logo de la tienda' }).waitFor();
            await page.waitForFunction(() => document.querySelector('img[alt="Logo de la tienda"]')?.complete);
            assert.ok((await api(page, '/api/config')).body.logoVersion > 0);
            await screenshots(page, shots, 'settings');
        },
    ],
    [
        'a cashier whose role holds only the counter starts there and reaches no panel screen',
        async ({ page, url, shots }) => {
            await open(page, url, '/usuarios', 'Usuarios');
            await page.getByRole('tab', { name: 'Roles' }).click();
            await page.getByRole('button', { name: 'Nuevo rol' }).click();
            const roleForm = page.getByRole('dialog', { name: 'Nuevo rol' });
            // The same rule as the server's: a no-break space is corrected at a click.
            await roleForm.getByLabel('Nombre del rol').fill('Solo\u00a0caja');
            await roleForm.getByText('Tiene espacios especiales; solo va el espacio común.').waitFor();
            await roleForm.getByRole('button', { name: 'Corregir' }).click();
            assert.equal(await roleForm.getByLabel('Nombre del rol').inputValue(), 'Solo caja');
            await roleForm.getByRole('checkbox', { name: 'Caja', exact: true }).check();
            await roleForm.getByRole('button', { name: 'Guardar' }).click();
            await roleForm.waitFor({ state: 'detached' });
            await page.getByText('Solo caja', { exact: true }).waitFor();
            await screenshots(page, shots, 'roles');

            await page.getByRole('tab', { name: 'Usuarios' }).click();
            await page.getByRole('button', { name: 'Nuevo usuario' }).click();
            const userForm = page.getByRole('dialog', { name: 'Nuevo usuario' });
            await userForm.getByLabel('Nombre completo').fill(cashier.fullName);
            // A name pasted with a mark nobody sees says so, and is corrected at a click.
            await userForm.getByLabel('Usuario').fill(`${cashier.userName}\u200b`);
            await userForm.getByText('Tiene caracteres invisibles.').waitFor();
            await screenshots(page, shots, 'user-name-fault');
            await userForm.getByRole('button', { name: 'Corregir' }).click();
            assert.equal(await userForm.getByLabel('Usuario').inputValue(), cashier.userName);
            await userForm.getByLabel('Contraseña').fill(cashier.password);
            await userForm.getByLabel('Rol').selectOption({ label: 'Solo caja' });
            await userForm.getByRole('button', { name: 'Guardar' }).click();
            await userForm.waitFor({ state: 'detached' });
            await page.getByRole('table', { name: 'Usuarios' }).getByText(cashier.fullName).waitFor();
            await screenshots(page, shots, 'users');

            await signOut(page);
            await signIn(page, cashier);
            await page.waitForFunction(() => location.hash === '#/caja' && document.title === 'Quorvane - Caja');
            // The tours are offered at the counter too; not now.
            const offer = page.getByRole('dialog', { name: 'Recorridos guiados' });
            await offer.getByRole('button', { name: 'Ahora no' }).click();
            await offer.waitFor({ state: 'detached' });
            // What the cashier types next, nothing clicked, is the opening float.
            const float = page.getByLabel('Fondo inicial');
            await float.waitFor();
            await typeStamped(page, '500');
            assert.equal(await float.inputValue(), '500');
            assert.deepEqual((await api(page, '/api/profile')).body.sections, ['checkout']);
            assert.equal(await page.getByRole('navigation', { name: 'Secciones' }).count(), 0);
            assert.equal(await page.getByRole('link', { name: 'Panel' }).count(), 0);
            // A panel address leads back to the counter.
            await page.goto(`${url}/#/usuarios`);
            await page.waitForFunction(() => location.hash === '#/caja');
            await screenshots(page, shots, 'cashier');

            // With the history and the customers as well, the cashier still starts at the counter.
            await signOut(page);
            await signIn(page, admin);
            await page.getByRole('button', { name: /^Cuenta de / }).waitFor();
            const roles = (await api(page, '/api/roles')).body;
            const role = roles.find((r) => r.name === 'Solo caja');
            const setSections = (sections) =>
                page.evaluate(
                    ([id, sections]) =>
                        fetch(`/api/roles/${id}`, {
                            method: 'PUT',
                            headers: {
                                Authorization: `Bearer ${localStorage.getItem('quorvane.token')}`,
                                'Content-Type': 'application/json',
                            },
                            body: JSON.stringify({ name: 'Solo caja', sections }),
                        }).then(async (r) => (await r.text(), r.status)),
                    [role.id, sections],
                );
            assert.ok((await setSections(['checkout', 'history', 'customers'])) < 300);
            // Signed out from the panel, so this tab has not chosen the counter.
            await open(page, url, '/usuarios', 'Usuarios');
            await signOut(page);
            await signIn(page, cashier);
            await page.waitForFunction(() => location.hash === '#/caja' && document.title === 'Quorvane - Caja');
            await page.getByRole('link', { name: 'Panel' }).waitFor();
            await signOut(page);
            await signIn(page, admin);
            await page.getByRole('button', { name: /^Cuenta de / }).waitFor();
            assert.ok((await setSections(['checkout'])) < 300);
        },
    ],
    [
        'a cashier who only sells has the help: F1 at the counter, Ayuda with the welcome and the counter, the tours meant for them',
        async ({ page, shots }) => {
            const role = await send(page, 'POST', '/api/roles', { name: 'Mostrador', sections: ['checkout'] });
            assert.ok(role.status < 300, JSON.stringify(role));
            const seller = { fullName: 'Marta Ruiz', userName: 'marta', password: 'solo-vende-3' };
            const made = await send(page, 'POST', '/api/users', { ...seller, isAdmin: false, roleId: role.body.id });
            assert.ok(made.status < 300, JSON.stringify(made));
            await signOut(page);

            // Whatever the page asks for this cashier, the server answers.
            const refused = [];
            const watch = (reply) => {
                const path = new URL(reply.url()).pathname;
                if (path.startsWith('/api/') && reply.status() >= 400) refused.push(`${reply.status()} ${path}`);
            };
            page.on('response', watch);
            try {
                await signIn(page, seller);
                await page.waitForFunction(() => location.hash === '#/caja');
                const offer = page.getByRole('dialog', { name: 'Recorridos guiados' });
                await offer.waitFor();
                assert.deepEqual(await offer.getByRole('listitem').allTextContents(), ['Bienvenida', 'La caja']);
                await screenshots(page, shots, 'cashier-tour-offer');
                await takeTours(page, ['Bienvenida', 'La caja']);
                // After "Terminar" what the cashier types is the opening float.
                const float = page.getByLabel('Fondo inicial');
                await float.waitFor();
                await typeStamped(page, '200');
                assert.equal(await float.inputValue(), '200');
                const seen = (await api(page, '/api/profile/tours')).body.tours;
                assert.deepEqual(seen.map((t) => `${t.tourId}:${t.status}`).sort(), [
                    'cashier-intro:completed',
                    'welcome:completed',
                ]);

                // Before the first shift, F1 opens the help, with the categories this cashier sees.
                await page.keyboard.press('F1');
                const help = page.getByRole('dialog', { name: 'Ayuda' });
                const categories = (where) => where.locator('button[aria-expanded]').allTextContents();
                await help.getByText('¿Tengo que hacer clic en el buscador antes de escanear?').waitFor();
                assert.deepEqual(await categories(help), ['Bienvenida', 'Caja']);
                await page.keyboard.press('Escape');
                await help.waitFor({ state: 'detached' });

                // A scan into the opening float stays out of it and opens no shift.
                await float.focus();
                await scan(page, soap.code);
                const notice = page
                    .getByRole('alert')
                    .filter({ hasText: `Se escaneó el código “${soap.code}” en “Fondo inicial”: se quitó de ahí` });
                await notice.waitFor();
                await notice.getByRole('button', { name: 'Cerrar' }).click();
                assert.equal(await float.inputValue(), '200');
                assert.equal((await api(page, '/api/cash-sessions/current')).body.session ?? null, null);
                await page.getByRole('button', { name: 'Abrir turno' }).click();

                // At the till F1 opens it over the sale, the counter's topics open.
                await page.getByLabel('Buscar producto o escanear código').waitFor();
                await scan(page, soap.code);
                await page.getByRole('table', { name: 'Productos de la venta' }).getByText('1 pz').waitFor();
                await page.keyboard.press('F1');
                await help.getByText('¿Cómo cobro con dos formas de pago?').waitFor();
                assert.deepEqual(await help.locator('button[aria-expanded="true"]').allTextContents(), ['Caja']);
                await screenshots(page, shots, 'counter-help');
                await axeCheck(page, 'counter help', { moderate: true });
                await page.keyboard.press('Escape');
                await help.waitFor({ state: 'detached' });
                await page.getByRole('button', { name: 'Cancelar venta' }).click();

                // Ayuda is a link away, with the same categories and the tours to repeat.
                await page.getByRole('link', { name: 'Ayuda' }).click();
                await page.getByRole('heading', { name: 'Ayuda', level: 1 }).waitFor();
                const main = page.getByRole('main');
                assert.deepEqual(await categories(main), ['Bienvenida', 'Caja']);
                await main.getByRole('button', { name: 'Repetir el recorrido La caja' }).waitFor();
                await screenshots(page, shots, 'cashier-help');
                await axeCheck(page, 'help for a cashier', { moderate: true });
                await page.getByRole('link', { name: 'Caja', exact: true }).click();
                await page.waitForFunction(() => location.hash === '#/caja');
                assert.deepEqual(refused, []);
            } finally {
                page.off('response', watch);
            }
            await signOut(page);
            await signIn(page, admin);
            await page.getByRole('button', { name: /^Cuenta de / }).waitFor();
        },
    ],
    [
        'a backup made now is listed, downloads as the database file, and restores the data after a confirmation',
        async ({ page, url, shots }) => {
            await open(page, url, '/respaldos', 'Respaldos');
            await page.getByRole('button', { name: 'Respaldar ahora' }).click();
            const list = page.getByRole('table', { name: 'Respaldos' });
            const download = list.getByRole('button', { name: 'Descargar' }).first();
            await download.waitFor();
            // The day's automatic backup, taken at start, gave way to this newer one of the same day:
            // its record stays, saying why there is nothing to download.
            const gone = list.getByRole('row').filter({ hasText: 'Ya no está en el disco' });
            await gone.getByText('Automático', { exact: false }).waitFor();
            assert.equal(await gone.getByRole('button').count(), 0);
            assert.equal(await list.getByRole('button', { name: 'Descargar' }).count(), 1);
            await screenshots(page, shots, 'backups');

            const [file] = await Promise.all([page.waitForEvent('download'), download.click()]);
            assert.match(file.suggestedFilename(), /\.db$/);
            const bytes = await readFile(await file.path());
            assert.equal(bytes.subarray(0, 16).toString('latin1'), 'SQLite format 3\0');

            await page.getByRole('button', { name: 'Restaurar desde archivo' }).click();
            const dialog = page.getByRole('dialog', { name: 'Restaurar los datos de la tienda' });
            await dialog
                .locator('input[type="file"]')
                .setInputFiles({ name: file.suggestedFilename(), mimeType: 'application/octet-stream', buffer: bytes });
            const restore = dialog.getByRole('button', { name: 'Restaurar' });
            assert.equal(await restore.isDisabled(), true);
            await dialog.getByLabel('Escribe RESTAURAR para confirmar').fill('RESTAURAR');
            await restore.click();
            await dialog.getByText('Datos restaurados').waitFor();
            await dialog.getByRole('button', { name: 'Volver a cargar' }).click();
            await page
                .getByRole('button', { name: /^(Cuenta de .+|Entrar)$/ })
                .first()
                .waitFor();
            if (await page.getByRole('button', { name: 'Entrar' }).count()) await signIn(page, admin);
            await page.getByRole('button', { name: /^Cuenta de / }).waitFor();
            // The data of the backup is the shop's again: the cashier made before it is still there.
            const users = (await api(page, '/api/users')).body;
            assert.ok(users.some((u) => u.userName === cashier.userName));
        },
    ],
    [
        'a password changed in the profile keeps this session and signs in from then on',
        async ({ page, url }) => {
            const change = async (from, to) => {
                await open(page, url, '/perfil', 'Perfil');
                await page.getByLabel('Contraseña actual').fill(from);
                await page.getByLabel('Nueva contraseña', { exact: true }).fill(to);
                await page.getByLabel('Repite la nueva contraseña').fill(to);
                await page.getByRole('button', { name: 'Cambiar contraseña' }).click();
                await page.getByText('Contraseña cambiada.', { exact: false }).first().waitFor();
            };
            await open(page, url, '/perfil', 'Perfil');
            await page.getByLabel('Contraseña actual').fill('mala');
            await page.getByLabel('Nueva contraseña', { exact: true }).fill('otra-clave-1');
            await page.getByLabel('Repite la nueva contraseña').fill('otra-clave-1');
            await page.getByRole('button', { name: 'Cambiar contraseña' }).click();
            await page.getByRole('alert').getByText('La contraseña es incorrecta.').waitFor();

            // The new password voids the browser's device token and gives it a new one.
            const me = (await api(page, '/api/profile')).body.id;
            const device = async () =>
                (await page.context().cookies(`${url}/api/auth`)).find((c) => c.name === `qv_device_${me}`)?.value;
            const before = await device();
            await change(admin.password, 'otra-clave-1');
            assert.equal((await api(page, '/api/profile')).status, 200);
            assert.ok(before);
            assert.notEqual(await device(), before);
            await signOut(page);
            await signIn(page, { ...admin, password: 'otra-clave-1' });
            await change('otra-clave-1', admin.password);
        },
    ],
    [
        'a guided tour finished or skipped is remembered for the user',
        async ({ page, url, shots }) => {
            await open(page, url, '/ayuda', 'Ayuda');
            await page.getByRole('button', { name: /el recorrido Bienvenida$/ }).click();
            const tour = page.getByRole('dialog', { name: 'Bienvenida' });
            await tour.getByRole('button', { name: 'Siguiente' }).click();
            await tour.getByRole('button', { name: 'Siguiente' }).click();
            await screenshots(page, shots, 'tour');
            await tour.getByRole('button', { name: 'Terminar' }).click();
            await tour.waitFor({ state: 'detached' });
            const seen = (await api(page, '/api/profile/tours')).body.tours;
            assert.deepEqual(
                seen.find((t) => t.tourId === 'welcome'),
                { tourId: 'welcome', status: 'completed', version: 1 },
            );

            await page.reload();
            await page.getByRole('button', { name: /el recorrido Primeros pasos$/ }).click();
            const skipped = page.waitForResponse(
                (r) => r.request().method() === 'PUT' && r.url().includes('/api/profile/tours/getting-started'),
            );
            await page.getByRole('dialog', { name: 'Primeros pasos' }).getByRole('button', { name: 'Saltar' }).click();
            await skipped;
            const states = (await api(page, '/api/profile/tours')).body.tours
                .map((t) => `${t.tourId}:${t.status}`)
                .sort();
            // The rest were taken when first offered after the setup.
            assert.deepEqual(states, [
                'admin-intro:completed',
                'cashier-intro:completed',
                'getting-started:skipped',
                'welcome:completed',
            ]);
            await screenshots(page, shots, 'help');
        },
    ],
    [
        'printers: added from the system list, tested, and a free document sent (the printing answered by the run)',
        async ({ page, url, shots }) => {
            // The release server has no printing service (it answers 501); the run
            // stands in for one so the screen's requests can be checked.
            const saved = [];
            const sent = [];
            const json = (route, body, status = 200) =>
                route.fulfill({
                    status,
                    contentType: 'application/json',
                    body: body === undefined ? '' : JSON.stringify(body),
                });
            await page.route('**/api/printers', (route) => {
                if (route.request().method() === 'GET') return json(route, saved);
                const printer = { ...route.request().postDataJSON(), id: `p${saved.length + 1}` };
                saved.push(printer);
                return json(route, printer);
            });
            await page.route('**/api/printers/available', (route) =>
                json(route, [{ name: 'Térmica USB', kind: 'windows-spooler', target: 'Térmica USB' }]),
            );
            await page.route('**/api/printers/*/test', (route) => (sent.push('test'), json(route, undefined)));
            await page.route(
                '**/api/documents/print',
                (route) => (sent.push(route.request().postDataJSON()), json(route, undefined)),
            );
            try {
                await open(page, url, '/impresoras', 'Impresoras');
                await page.getByRole('button', { name: 'Agregar', exact: true }).click();
                const form = page.getByRole('dialog', { name: 'Agregar impresora' });
                assert.equal(await form.getByLabel('Nombre', { exact: true }).inputValue(), 'Térmica USB');
                await form.getByRole('button', { name: 'Guardar' }).click();
                await form.waitFor({ state: 'detached' });
                assert.equal(saved[0].kind, 'windows-spooler');
                assert.equal(saved[0].id, 'p1');
                await page.getByRole('button', { name: 'Probar' }).click();
                await page.getByText('Página de prueba enviada a Térmica USB.').waitFor();
                await screenshots(page, shots, 'printers');

                await page.getByRole('tab', { name: 'Documento libre' }).click();
                await page.getByLabel('Título').fill('Aviso');
                await page.getByLabel('Texto').fill('**Cerrado el lunes**\n---\nHorario | 9 a 18');
                await page.getByRole('button', { name: 'Imprimir' }).click();
                await page.getByText('Documento enviado a la impresora.').waitFor();
                assert.deepEqual(sent[1], {
                    printerId: 'p1',
                    document: {
                        title: 'Aviso',
                        rows: [
                            { text: 'Cerrado el lunes', bold: true },
                            { separator: true },
                            { left: 'Horario', right: '9 a 18' },
                        ],
                    },
                });
                await screenshots(page, shots, 'printers-document');
            } finally {
                for (const pattern of [
                    '**/api/printers',
                    '**/api/printers/available',
                    '**/api/printers/*/test',
                    '**/api/documents/print',
                ]) {
                    await page.unroute(pattern);
                }
            }
        },
    ],
    [
        'every screen of the page opens once without a console error',
        async ({ page, url, shots }) => {
            await page.goto(`${url}/#/perfil`);
            await page.reload(); // no notices of earlier flows over the screenshots
            await page.getByText('Rol: Super admin').waitFor();
            const nav = page.getByRole('navigation', { name: 'Secciones' });
            await nav.waitFor();
            const links = await nav
                .getByRole('link')
                .evaluateAll((as) => as.map((a) => [a.textContent, a.getAttribute('href')]));
            assert.ok(links.length >= 8, `only ${links.length} screens in the navigation`);
            for (const [title, href] of links) {
                await page.goto(`${url}/${href}`);
                await page.getByRole('heading', { level: 1 }).first().waitFor();
                await settled(page);
                const tabs = page.getByRole('main').getByRole('tab');
                for (let i = 0; i < (await tabs.count()); i++) {
                    await tabs.nth(i).click();
                    await settled(page);
                }
                const slug = href
                    .replace(/^#\//, '')
                    .normalize('NFD')
                    .replace(/[^a-z0-9]+/gi, '-');
                if (!['caja', 'cortes', 'clientes'].includes(slug)) await screenshots(page, shots, `screen-${slug}`);
                assert.ok(title);
            }
        },
    ],
];
