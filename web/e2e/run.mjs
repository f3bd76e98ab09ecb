// End-to-end run of the page against the real server:
//   node e2e/run.mjs <server executable> [screenshot folder]
// The flows run in order on one store, each starting where the last ended.
import { mkdir } from 'node:fs/promises';
import { resolve } from 'node:path';
import { judged, launchBrowser, pageState, startServer, watchConsole } from './harness.mjs';
import { shellFlows } from './shell.mjs';
import { adminFlows } from './admin.mjs';
import { extensionFlows, extensionRoutes } from './extensions.mjs';
import { catalogueRoutes, missingRoutes, saleFlows, standInCatalogue } from './sale.mjs';
import { reportFlows, reportRoutes, stockFlows, stockRoutes } from './stock.mjs';
import { viewFlows, viewRoutes } from './views.mjs';
import { panelFieldFlows } from './scanFields.mjs';
import { textFieldFlows } from './shortCodes.mjs';
import { nameFlows } from './names.mjs';

const [executable, shotsArg] = process.argv.slice(2);
if (!executable) {
    console.error('usage: node e2e/run.mjs <server executable> [screenshot folder]');
    process.exit(2);
}
const shots = resolve(shotsArg ?? 'e2e-screenshots');

await mkdir(shots, { recursive: true });
const server = await startServer(resolve(executable));
const browser = await launchBrowser();
let failed = 0;
try {
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    page.setDefaultTimeout(15_000);
    const problems = [];
    await watchConsole(page, problems);
    const t = { page, url: server.url, shots, server, problems };

    // The counter's flows wait for the server to serve the counter's routes.
    const missing = await missingRoutes(page, server.url);
    const waiting = missing.filter((path) => !catalogueRoutes.includes(path));
    if (waiting.length > 0) {
        console.log(`WAITING: the counter's flows are skipped until the server serves ${waiting.join(', ')}`);
    } else if (missing.length > 0) {
        console.log(`NOTE: the run answers ${missing.join(', ')} for its seeded products until the server serves them`);
        await standInCatalogue(page);
    }
    const flows = waiting.length > 0 ? [...shellFlows] : [...shellFlows, ...saleFlows];
    // The stock room's flows sell at the counter, and the reports' read what was sold.
    const stockMissing = await missingRoutes(page, server.url, stockRoutes);
    const reportsMissing = await missingRoutes(page, server.url, reportRoutes);
    if (waiting.length > 0 || missing.length > 0 || stockMissing.length > 0) {
        console.log(
            `WAITING: the stock room's flows are skipped until the server serves ${[...new Set([...missing, ...stockMissing])].join(', ') || "the counter's routes"}`,
        );
    } else {
        flows.push(...stockFlows, ...panelFieldFlows, ...textFieldFlows);
        if (reportsMissing.length > 0) {
            console.log(
                `WAITING: the history and start-page flows are skipped until the server serves ${reportsMissing.join(', ')}`,
            );
        } else {
            flows.push(...reportFlows);
        }
    }
    flows.push(...adminFlows, ...nameFlows);
    const extensionsMissing = await missingRoutes(page, server.url, extensionRoutes);
    if (extensionsMissing.length > 0) {
        console.log(`WAITING: the extensions flow is skipped until the server serves ${extensionsMissing.join(', ')}`);
    } else {
        flows.push(...extensionFlows);
    }
    // The extension views' flow sells at the counter too.
    const viewsMissing = await missingRoutes(page, server.url, viewRoutes);
    if (viewsMissing.length > 0 || waiting.length > 0 || missing.length > 0) {
        console.log(
            `WAITING: the extension views flow is skipped until the server serves ${[...viewsMissing, ...missing].join(', ') || "the counter's routes"}`,
        );
    } else {
        flows.push(...viewFlows);
    }

    for (const [name, flow] of flows) {
        const started = Date.now();
        try {
            await flow(t);
            await judged();
            if (problems.length > 0) throw new Error(problems.splice(0).join('\n'));
            console.log(`ok   ${name} (${Date.now() - started} ms)`);
        } catch (err) {
            failed++;
            await judged();
            // What the page reported meanwhile (an uncaught error, a failed
            // request) often tells why the flow stopped.
            const seen = problems.splice(0);
            await page.screenshot({ path: `${shots}/failed-${failed}.png`, fullPage: true }).catch(() => {});
            const told = seen.length > 0 ? `\nthe page meanwhile:\n${seen.join('\n')}` : '';
            console.log(`FAIL ${name}\n${err.stack ?? err}${told}\n${await pageState(page)}`);
            if (!process.env.QV_E2E_KEEP_GOING) break;
        }
    }
} finally {
    await browser.close();
    await server.stop();
}
if (failed > 0) {
    console.log(`\n${failed} flow(s) failed; server log:\n${server.log.join('')}`);
    process.exit(1);
}
console.log(`\nscreenshots in ${shots}`);
