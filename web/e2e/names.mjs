// Names as the forms and the server judge them: a user name with an emoji,
// a full name typed with the ideographic space, twins and look-alikes of one
// script, and a list of sizes, against the real server.
import assert from 'node:assert/strict';
import { screenshots } from './harness.mjs';
import { api } from './shell.mjs';

async function open(page, url, path, heading) {
    await page.goto(`${url}/#${path}`);
    await page.getByRole('heading', { name: heading, level: 1 }).waitFor();
}

// Fills the new user form and saves it; returns the dialog, open when the server refused.
async function newUser(page, { fullName, userName }) {
    await page.getByRole('button', { name: 'Nuevo usuario' }).click();
    const form = page.getByRole('dialog', { name: 'Nuevo usuario' });
    await form.getByLabel('Nombre completo').fill(fullName);
    await form.getByLabel('Usuario').fill(userName);
    await form.getByLabel('Contraseña').fill('clave-de-prueba-1');
    await form.getByLabel('Rol').selectOption({ label: 'Cajero' });
    return form;
}

export const nameFlows = [
    [
        'names: a user name takes no emoji, the ideographic space is a blank, and a twin is refused naming the user there is',
        async ({ page, url, shots }) => {
            await open(page, url, '/usuarios', 'Usuarios');
            await page.getByRole('tab', { name: 'Usuarios' }).click();

            let form = await newUser(page, { fullName: '山田\u3000太郎', userName: 'Café\u2615\uFE0F' });
            await form.getByText('Un nombre de usuario no lleva emoji.').waitFor();
            // The full name typed with an input method's space has nothing wrong.
            assert.equal(await form.getByText(/^Tiene /).count(), 0);
            await screenshots(page, shots, 'user-name-emoji');
            await form.getByRole('button', { name: 'Corregir' }).click();
            assert.equal(await form.getByLabel('Usuario').inputValue(), 'Café');
            await form.getByRole('button', { name: 'Guardar' }).click();
            await form.waitFor({ state: 'detached' });
            const users = (await api(page, '/api/users')).body;
            assert.equal(users.find((u) => u.userName === 'Café')?.fullName, '山田 太郎');

            // Look-alikes of one script are other people; a Cyrillic letter makes a twin.
            for (const [fullName, userName] of [
                ['Ema Ruiz', 'Ema'],
                ['Erna Díaz', 'Erna'],
            ]) {
                form = await newUser(page, { fullName, userName });
                await form.getByRole('button', { name: 'Guardar' }).click();
                await form.waitFor({ state: 'detached' });
            }
            form = await newUser(page, { fullName: 'Otra Ema', userName: '\u0415ma' });
            await form.getByRole('button', { name: 'Guardar' }).click();
            await form.getByText('Ya existe un usuario que se confunde con este: «Ema».').waitFor();
            await screenshots(page, shots, 'user-name-twin');
            await form.getByRole('button', { name: 'Cancelar' }).click();
            await form.waitFor({ state: 'detached' });
        },
    ],
    [
        'names: a list of sizes 1, 2, 3, S, M, L is saved whole',
        async ({ page, url, shots }) => {
            await open(page, url, '/proveedores', 'Proveedores');
            await page.getByRole('tab', { name: 'Campos' }).click();
            await page.getByRole('button', { name: 'Nuevo campo' }).click();
            const form = page.getByRole('dialog', { name: 'Nuevo campo' });
            await form.getByLabel('Nombre').fill('Talla');
            await form.getByLabel('Tipo').click();
            await page.getByRole('option', { name: 'Lista' }).click();
            await form.getByRole('textbox', { name: 'Opciones' }).fill(['1', '2', '3', 'S', 'M', 'L'].join('\n'));
            await form.getByRole('button', { name: 'Guardar' }).click();
            await form.waitFor({ state: 'detached' });
            const fields = (await api(page, '/api/fields/provider')).body;
            const size = fields.find((f) => f.label === 'Talla');
            assert.deepEqual(
                size.config.options.map((o) => o.label),
                ['1', '2', '3', 'S', 'M', 'L'],
            );
            await page.getByRole('table', { name: 'Campos personalizados' }).getByText('Talla').waitFor();
            await screenshots(page, shots, 'field-sizes');
        },
    ],
];
