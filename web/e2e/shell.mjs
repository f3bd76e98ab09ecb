// Setup, sign-in, sign-out and the shell's rules, against the real server.
import assert from 'node:assert/strict';
import { axeCheck, screenshots } from './harness.mjs';

export const admin = { fullName: 'Ana Torres', userName: 'ana', password: 'caja-fuerte-9' };

export async function signIn(page, user) {
    await page.getByLabel('Usuario').fill(user.userName);
    await page.getByLabel('Contraseña').fill(user.password);
    await page.getByRole('button', { name: 'Entrar' }).click();
}

// The tours an owner is offered after the setup, in the order they run.
const ownerTours = [
    ['welcome', 'Bienvenida'],
    ['getting-started', 'Primeros pasos'],
    ['admin-intro', 'Administración'],
    ['cashier-intro', 'La caja'],
];

// A JSON route read as the signed-in user of the page.
export function api(page, path) {
    return page.evaluate(async (p) => {
        const reply = await fetch(p, {
            headers: { Authorization: `Bearer ${localStorage.getItem('quorvane.token')}` },
        });
        return { status: reply.status, body: await reply.json().catch(() => null) };
    }, path);
}

// A JSON request with a body, as the signed-in user of the page.
export function send(page, method, path, body) {
    return page.evaluate(
        async ([method, path, body]) => {
            const reply = await fetch(path, {
                method,
                headers: {
                    Authorization: `Bearer ${localStorage.getItem('quorvane.token')}`,
                    'Content-Type': 'application/json',
                },
                body: JSON.stringify(body),
            });
            return { status: reply.status, body: await reply.json().catch(() => null) };
        },
        [method, path, body],
    );
}

// Runs the tours of an open offer one after another, to the end of each.
export async function takeTours(page, titles, check = async () => {}) {
    await page.getByRole('dialog', { name: 'Recorridos guiados' }).getByRole('button', { name: 'Empezar' }).click();
    for (const [i, title] of titles.entries()) {
        const tour = page.getByRole('dialog', { name: title });
        await tour.waitFor();
        await tour.getByRole('button', { name: 'Siguiente' }).click();
        await stepperDrawn(tour);
        await check(i);
        while (await tour.getByRole('button', { name: 'Siguiente' }).count()) {
            await tour.getByRole('button', { name: 'Siguiente' }).click();
        }
        await tour.getByRole('button', { name: 'Terminar' }).click();
        await tour.waitFor({ state: 'detached' });
    }
}

// A tour's stepper as drawn: its step marks side by side, each the size of a
// mark, not text stacked down the window.
async function stepperDrawn(tour) {
    const marks = await tour.locator('.mantine-Stepper-stepIcon').evaluateAll((icons) =>
        icons.map((icon) => {
            const box = icon.getBoundingClientRect();
            return { top: Math.round(box.top), height: box.height, width: box.width };
        }),
    );
    assert.ok(marks.length >= 3, `${marks.length} step marks`);
    for (const mark of marks) assert.ok(mark.height <= 48 && mark.width <= 48, JSON.stringify(mark));
    assert.ok(
        marks.every((m) => m.top === marks[0].top),
        `step marks not in one row: ${JSON.stringify(marks)}`,
    );
}

export async function signOut(page) {
    await page.getByRole('button', { name: /^Cuenta de / }).click();
    await page.getByRole('menuitem', { name: 'Cerrar sesión' }).click();
    await page.getByRole('button', { name: 'Entrar' }).waitFor();
}

export const shellFlows = [
    [
        'a path that is no file and no route is not answered with the page',
        async ({ page, url }) => {
            const reply = await page.request.get(`${url}/no/such/page`);
            assert.equal(reply.status(), 404);
            assert.deepEqual(await reply.json(), { code: 'not-found', message: 'Not Found' });
        },
    ],
    [
        'first run: the setup creates the administrator and signs in',
        async ({ page, url, shots }) => {
            await page.goto(url);
            await page.getByRole('heading', { name: 'Bienvenido a Quorvane' }).waitFor();
            assert.equal(await page.title(), 'Quorvane - Configuración inicial');
            assert.equal(await page.locator('html').getAttribute('lang'), 'es');
            // The help names the screen where the modules change later, and nothing the page does not offer.
            await page.getByText('Configuración → Módulos').first().waitFor();
            assert.equal(await page.getByText('Ajustes de productos').count(), 0);
            await screenshots(page, shots, 'setup');

            await page.getByLabel('Nombre completo').fill(admin.fullName);
            await page.getByLabel('Usuario').fill(admin.userName);
            await page.getByLabel('Contraseña', { exact: true }).fill(admin.password);
            await page.getByLabel('Repite la contraseña').fill('otra');
            await page.getByText('Las contraseñas no coinciden.').waitFor();
            await page.getByLabel('Repite la contraseña').fill(admin.password);
            await page.getByRole('button', { name: 'Crear y entrar' }).click();

            await page.getByRole('button', { name: /^Cuenta de / }).waitFor();
            assert.ok(await page.evaluate(() => localStorage.getItem('quorvane.token')));
            // The guided tours are offered once, and run one after another, each drawn whole.
            const offer = page.getByRole('dialog', { name: 'Recorridos guiados' });
            await offer.waitFor();
            assert.deepEqual(
                await offer.getByRole('listitem').allTextContents(),
                ownerTours.map(([, title]) => title),
            );
            await screenshots(page, shots, 'tour-offer');
            await takeTours(
                page,
                ownerTours.map(([, title]) => title),
                async (i) => {
                    if (i > 0) return;
                    await screenshots(page, shots, 'tour-first-run');
                    await axeCheck(page, 'a guided tour', { moderate: true });
                },
            );
            const seen = (await api(page, '/api/profile/tours')).body.tours;
            assert.deepEqual(
                seen.map((t) => `${t.tourId}:${t.status}`).sort(),
                ownerTours.map(([id]) => `${id}:completed`).sort(),
            );
            await page.reload();
            await page.getByRole('button', { name: /^Cuenta de / }).waitFor();
            await page.waitForLoadState('networkidle');
            assert.equal(await page.getByRole('dialog', { name: 'Recorridos guiados' }).count(), 0);
        },
    ],
    [
        'signing out forgets the token; signing in brings the user back',
        async ({ page, shots }) => {
            await signOut(page);
            assert.equal(await page.evaluate(() => localStorage.getItem('quorvane.token')), null);
            assert.equal(await page.title(), 'Quorvane - Iniciar sesión');
            await screenshots(page, shots, 'sign-in');

            await signIn(page, { ...admin, password: 'mala' });
            await page.getByRole('alert').getByText('La contraseña es incorrecta.').waitFor();
            await signIn(page, admin);
            await page.getByRole('button', { name: /^Cuenta de / }).waitFor();
        },
    ],
    [
        'a token the server no longer accepts leads back to the sign-in',
        async ({ page, url }) => {
            // The last sign-in left this browser a device token that the page's scripts cannot read.
            const devices = (await page.context().cookies(`${url}/api/auth`)).filter((c) =>
                c.name.startsWith('qv_device_'),
            );
            assert.equal(devices.length, 1);
            assert.deepEqual(
                [devices[0].httpOnly, devices[0].sameSite, devices[0].path],
                [true, 'Strict', '/api/auth'],
            );
            assert.equal(await page.evaluate(() => document.cookie.includes('qv_device_')), false);

            await page.evaluate(() => localStorage.setItem('quorvane.token', 'ya-no-vale'));
            await page.reload();
            await page.getByRole('button', { name: 'Entrar' }).waitFor();
            assert.equal(await page.evaluate(() => localStorage.getItem('quorvane.token')), null);
            const sent = page.waitForRequest((r) => r.method() === 'POST' && r.url().endsWith('/api/auth'));
            await signIn(page, admin);
            await page.getByRole('button', { name: /^Cuenta de / }).waitFor();
            // The next sign-in shows it.
            assert.match((await (await sent).allHeaders()).cookie ?? '', new RegExp(`${devices[0].name}=`));
        },
    ],
    [
        'the theme choice is kept under its own key',
        async ({ page }) => {
            await page.getByRole('button', { name: /^Cuenta de / }).click();
            await page.getByRole('menuitem', { name: 'Oscuro' }).click();
            assert.equal(await page.evaluate(() => localStorage.getItem('quorvane.theme')), 'dark');
            assert.equal(await page.locator('html').getAttribute('data-mantine-color-scheme'), 'dark');
            await page.getByRole('button', { name: /^Cuenta de / }).click();
            await page.getByRole('menuitem', { name: 'Sistema' }).click();
            assert.equal(await page.evaluate(() => localStorage.getItem('quorvane.theme')), 'system');
        },
    ],

    [
        'the panel and the counter: the chosen view is kept for the tab, the title names the screen',
        async ({ page, url, shots }) => {
            await page.goto(`${url}/#/clientes`);
            await page.getByRole('navigation', { name: 'Secciones' }).getByText('Clientes').waitFor();
            await page.getByRole('heading', { name: 'Clientes', level: 1 }).waitFor();
            assert.equal(await page.title(), 'Quorvane - Clientes');
            assert.equal(await page.evaluate(() => sessionStorage.getItem('quorvane.view')), null);
            await screenshots(page, shots, 'panel');

            await page.getByRole('link', { name: 'Caja' }).first().click();
            await page.waitForFunction(() => document.title === 'Quorvane - Caja');
            assert.equal(await page.evaluate(() => sessionStorage.getItem('quorvane.view')), 'checkout');
            await page.goto(`${url}/`);
            await page.waitForFunction(() => location.hash === '#/caja');
            await page.getByRole('link', { name: 'Panel' }).click();
            await page.waitForFunction(() => document.title !== 'Quorvane - Caja');
            assert.equal(await page.evaluate(() => sessionStorage.getItem('quorvane.view')), null);
        },
    ],
    [
        'with the server out of reach the page says so',
        async ({ page, url, problems }) => {
            await page.route('**/api/**', (route) => route.abort('connectionrefused'));
            try {
                await page.reload();
                await page.getByRole('alert').getByText('No se pudo conectar con el servidor.').waitFor();
            } finally {
                await page.unroute('**/api/**');
            }
            await page.getByRole('button', { name: 'Reintentar' }).click();
            await page.getByRole('button', { name: /^Cuenta de / }).waitFor();
            // The browser logs each refused connection; those were the point here. Those
            // refused just before the route went may be told only after it went.
            const refused = problems.filter((p) => p.includes('net::ERR_CONNECTION_REFUSED'));
            problems.splice(0, problems.length, ...problems.filter((p) => !refused.includes(p)));
        },
    ],
];
