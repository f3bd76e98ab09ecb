// Starts the real server on a new data folder and a free port, drives
// Debian's Chromium through playwright-core, and stops the server by its pid.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const chromiumPath = process.env.QV_CHROMIUM ?? '/usr/bin/chromium';

const chromiumFlags = [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
];

function freePort() {
    return new Promise((resolve, reject) => {
        const probe = createServer();
        probe.once('error', reject);
        probe.listen(0, '127.0.0.1', () => {
            const { port } = probe.address();
            probe.close(() => resolve(port));
        });
    });
}

// Resolves once the server says it listens; rejects when it exits first.
function listening(child, port, log) {
    return new Promise((resolve, reject) => {
        const ready = `Servidor HTTP en :${port}`;
        let seen = '';
        const onData = (chunk) => {
            const text = chunk.toString();
            log.push(text);
            seen += text;
            if (seen.includes(ready)) resolve();
        };
        child.stdout.on('data', onData);
        child.stderr.on('data', onData);
        child.once('exit', (code, signal) =>
            reject(new Error(`the server stopped before listening (${code ?? signal}):\n${log.join('')}`)),
        );
    });
}

export async function startServer(executable) {
    const dataDir = await mkdtemp(join(tmpdir(), 'quorvane-e2e-data-'));
    const port = await freePort();
    const log = [];
    const child = spawn(executable, ['run'], {
        env: { ...process.env, PORT: String(port), QUORVANE_DATA_DIR: dataDir },
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    const exited = new Promise((resolve) => child.once('exit', resolve));
    try {
        await listening(child, port, log);
    } catch (err) {
        await rm(dataDir, { recursive: true, force: true });
        throw err;
    }
    return {
        url: `http://127.0.0.1:${port}`,
        dataDir,
        log,
        async stop() {
            if (child.exitCode === null && child.signalCode === null) process.kill(child.pid, 'SIGTERM');
            await exited;
            await rm(dataDir, { recursive: true, force: true });
        },
    };
}

// A fresh profile each run, so nothing of an earlier run is remembered.
export async function launchBrowser() {
    const profile = await mkdtemp(join(tmpdir(), 'quorvane-e2e-chromium-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: chromiumPath,
        headless: true,
        args: chromiumFlags,
        viewport: { width: 1280, height: 800 },
        locale: 'es-MX',
    });
    return {
        context,
        async close() {
            await context.close();
            await rm(profile, { recursive: true, force: true });
        },
    };
}

// One debugging session per page, for its keys and the watch on its requests.
const sessions = new WeakMap();
function cdpOf(page) {
    if (!sessions.has(page)) sessions.set(page, page.context().newCDPSession(page));
    return sessions.get(page);
}

// Every console error and uncaught exception of a page fails the run. The
// browser's own line for a refused request is not one: refusals the flows
// provoke (a wrong password, a stale token) and a server without printers
// (501) are answers the page shows. Resolves once the page is watched.
export async function watchConsole(page, problems) {
    page.on('console', (msg) => {
        if (msg.type() !== 'error') return;
        if (/^Failed to load resource: the server responded with a status of (4\d\d|501)/.test(msg.text())) return;
        problems.push(`console: ${msg.text()}`);
    });
    page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
    page.on('crash', () => problems.push('the page crashed: its renderer ended'));
    await watchReplies(page, problems);
}

// Judgements of failed requests still waiting for the page's answer.
const judging = new Set();

// Resolves once every failed request seen so far is judged, so its problem
// goes with the flow that caused it.
export async function judged() {
    while (judging.size > 0) await Promise.all([...judging]);
}

// An API reply that came back whole but ends as failed while the document
// that asked for it is still shown: the page cancelled its body, as it does
// with a body it leaves unread. A request of a document that went (its tab
// closed, reloaded or navigated away, its frame removed) ends with it, which
// is no fault of the page: on a busy machine a flow often leaves a screen
// before its replies are read. So after each failure the browser is asked
// which document every frame shows; it answers once whatever replaced the
// document is in. An event stream ends whenever its page goes, and a 204 has
// no body to read.
async function watchReplies(page, problems) {
    const cdp = await cdpOf(page);
    const replies = new Map();
    const pending = new Map();
    inFlight.set(page, pending);
    cdp.on('Network.requestWillBeSent', ({ requestId, loaderId, frameId, request }) => {
        const path = new URL(request.url).pathname;
        pending.set(requestId, { method: request.method, path, sent: Date.now() });
        if (path.startsWith('/api/')) replies.set(requestId, { method: request.method, path, loaderId, frameId });
    });
    cdp.on('Network.responseReceived', ({ requestId, response }) => {
        const asked = replies.get(requestId);
        if (!asked) return;
        const { status, mimeType } = response;
        if (status >= 200 && status < 300 && status !== 204 && mimeType !== 'text/event-stream') asked.status = status;
        else replies.delete(requestId);
    });
    cdp.on('Network.loadingFinished', ({ requestId }) => {
        pending.delete(requestId);
        replies.delete(requestId);
    });
    cdp.on('Network.loadingFailed', ({ requestId, errorText }) => {
        pending.delete(requestId);
        const asked = replies.get(requestId);
        replies.delete(requestId);
        if (!asked?.status) return;
        const judgement = stillShown(cdp, asked)
            .then((kept) => {
                if (kept) problems.push(`${asked.method} ${asked.path} answered ${asked.status} ended as ${errorText}`);
            })
            .finally(() => judging.delete(judgement));
        judging.add(judgement);
    });
    await cdp.send('Network.enable');
}

// Each watched page's requests sent and not yet ended.
const inFlight = new WeakMap();

// What a page was at when its flow failed: the requests it still waits for
// (an unanswered one points at the server, none at the page itself) and what
// it shows, or that its scripts no longer answer.
export async function pageState(page) {
    const now = Date.now();
    const waiting = [...(inFlight.get(page)?.values() ?? [])].map(
        (r) => `  ${r.method} ${r.path}, sent ${((now - r.sent) / 1000).toFixed(1)} s before`,
    );
    const shown = page
        .evaluate(() => {
            const root = document.getElementById('root');
            const text = document.body.innerText.replace(/\s+/g, ' ').trim().slice(0, 400);
            return `${root?.childElementCount ?? 'no'} element(s) in the root; text: ${text || '(none)'}`;
        })
        .catch((err) => `no answer: ${err.message}`);
    const state = await within(shown, 5_000, 'its scripts did not answer in 5 s');
    const head = waiting.length === 0 ? 'requests unanswered: none' : 'requests unanswered:';
    return [head, ...waiting, `the page: ${state}`].join('\n');
}

// The answer of `asked`, or `late` once `ms` have gone by without one.
async function within(asked, ms, late) {
    let timer;
    const silent = new Promise((resolve) => (timer = setTimeout(resolve, ms, late)));
    try {
        return await Promise.race([asked, silent]);
    } finally {
        clearTimeout(timer);
    }
}

// Whether the frame that sent a request still shows the document that sent
// it; not once the page has closed. The page answers when its scripts let
// it: one silent for a minute hangs, which its flow meets anyway, and the
// run is not left waiting on it.
async function stillShown(cdp, asked) {
    const answer = cdp.send('Page.getFrameTree').then(
        ({ frameTree }) => shows(frameTree, asked),
        () => false,
    );
    return within(answer, 60_000, false);
}

function shows(tree, { frameId, loaderId }) {
    if (tree.frame.id === frameId) return tree.frame.loaderId === loaderId;
    return (tree.childFrames ?? []).some((child) => shows(child, { frameId, loaderId }));
}

// Another tab of the browser, watched as the first one is.
export async function newTab(page, problems) {
    const tab = await page.context().newPage();
    await watchConsole(tab, problems);
    return tab;
}

// Screenshots at phone and desktop widths (or the sizes given), kept for
// people to look at.
export async function screenshots(
    page,
    dir,
    name,
    sizes = [
        [390, 844],
        [1280, 800],
    ],
) {
    await mkdir(dir, { recursive: true });
    const size = page.viewportSize();
    for (const [width, height] of sizes) {
        await page.setViewportSize({ width, height });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const file = sizes.length === 1 ? `${name}.png` : `${name}-${width}.png`;
        await page.screenshot({ path: join(dir, file), fullPage: true, animations: 'disabled' });
    }
    await page.setViewportSize(size);
}

// axe-core run in the page. Every finding is printed with its count of
// nodes; critical and serious ones fail the screens that must be clean, and
// moderate ones too where `moderate` is set.
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
export const axeTotals = [];

export async function axeCheck(page, name, { strict = true, moderate = false } = {}) {
    // Evaluated over the debugging protocol, which no page policy blocks.
    if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
    // Colours are read once what fades in or out (a notice, a window) has
    // finished; a spinner's endless turn is no such change.
    await page.waitForFunction(() =>
        document
            .getAnimations()
            .every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity),
    );
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const violations = await page.evaluate(async () => {
        const result = await window.axe.run(document, { resultTypes: ['violations'] });
        return result.violations.map((v) => ({
            id: v.id,
            impact: v.impact,
            nodes: v.nodes.length,
            targets: v.nodes
                .slice(0, 3)
                .map(
                    (n) =>
                        `${n.target.join(' ')}${n.failureSummary ? ` (${n.failureSummary.split('\n').slice(1, 2).join('').trim()})` : ''}`,
                ),
        }));
    });
    const count = { critical: 0, serious: 0, moderate: 0, minor: 0 };
    for (const v of violations) count[v.impact] = (count[v.impact] ?? 0) + v.nodes;
    axeTotals.push({ name, ...count });
    console.log(
        `axe  ${name}: critical ${count.critical}, serious ${count.serious}, moderate ${count.moderate}, minor ${count.minor}`,
    );
    const failing = moderate ? ['critical', 'serious', 'moderate'] : ['critical', 'serious'];
    const blocking = violations.filter((v) => failing.includes(v.impact));
    for (const v of violations) console.log(`       ${v.impact} ${v.id} ×${v.nodes}: ${v.targets.join(' | ')}`);
    if (strict && blocking.length > 0) {
        throw new Error(`axe found ${blocking.map((v) => `${v.id} (${v.impact}, ${v.nodes})`).join(', ')} on ${name}`);
    }
}

// Chromium's network emulation on the page: a shop's Wi-Fi of `kbps`
// kilobits per second each way and `latencyMs` of round trip; nothing
// passed turns it off.
export async function emulateNetwork(page, { kbps, latencyMs } = {}) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Network.enable');
    if (kbps === undefined) {
        await cdp.send('Network.emulateNetworkConditions', {
            offline: false,
            latency: 0,
            downloadThroughput: -1,
            uploadThroughput: -1,
        });
    } else {
        const bytes = (kbps * 1000) / 8;
        await cdp.send('Network.emulateNetworkConditions', {
            offline: false,
            latency: latencyMs,
            downloadThroughput: bytes,
            uploadThroughput: bytes,
        });
    }
    return cdp;
}

// Keys stamped with their own times, as a keyboard's and a scanner's are, so
// neither a slow machine nor a fast one changes the pace the page sees. A
// run of keys starts a pause after the last key stamped on the page, or now
// when that is later, and each next key its own pause after the one before:
// stamps never go back.
const lastStamp = new WeakMap();

// The key's press and release; the browser takes them in the order sent.
function pressAt(cdp, key, at) {
    const enter = key === 'Enter';
    const text = enter ? '\r' : key;
    const extra = enter ? { code: 'Enter', windowsVirtualKeyCode: 13 } : {};
    return [
        cdp.send('Input.dispatchKeyEvent', {
            type: 'keyDown',
            key,
            text,
            unmodifiedText: text,
            timestamp: at / 1000,
            ...extra,
        }),
        cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key, timestamp: (at + 1) / 1000, ...extra }),
    ];
}

// `gaps[i]` is the pause before key i; the first key's, after the last key
// stamped on the page.
async function pressStamped(page, keys, gaps) {
    const cdp = await cdpOf(page);
    let at = Math.max(Date.now(), (lastStamp.get(page) ?? 0) + gaps[0]);
    const sent = keys.flatMap((key, i) => pressAt(cdp, key, (at += i === 0 ? 0 : gaps[i])));
    lastStamp.set(page, at);
    await Promise.all(sent);
}
const evenly = (keys, gapMs, reachMs) => keys.map((_, i) => (i === 0 ? reachMs : gapMs));

// A bar-code scanner: the code and Enter as one burst, `msPerKey` apart (a
// few milliseconds; 50 to 80 for a slow one), a moment after the last key:
// the time a person takes to reach for the scanner, over a second.
export const scan = (page, code, { msPerKey = 4 } = {}) =>
    pressStamped(page, [...code, 'Enter'], evenly([...code, 'Enter'], msPerKey, 1500));

// A person types `text` at `ms` a key, stamped like a scan.
export const typeStamped = (page, text, ms = 150) => pressStamped(page, [...text], evenly([...text], ms, ms));

// Keys, each with the pause before it in ms: `[['2', 300], ['0', 160], ['Enter', 60]]`.
export const keysAt = (page, timed) =>
    pressStamped(
        page,
        timed.map(([key]) => key),
        timed.map(([, gap]) => gap),
    );

// A person types `typed`, reaches for a scanner too slow to be told from
// typing by eye and scans `code`.
export async function typeThenScan(page, typed, code, { personMs = 150, scannerMs = 50 } = {}) {
    await typeStamped(page, typed, personMs);
    await scan(page, code, { msPerKey: scannerMs });
}

// A person at the keyboard: a key every `ms` milliseconds at least.
// Its keys carry the time they are sent, which keys stamped after them follow.
export async function typeAsPerson(page, text, ms = 120) {
    await page.keyboard.type(text, { delay: ms });
    lastStamp.set(page, Math.max(lastStamp.get(page) ?? 0, Date.now()));
}

// The element shows whole at the page's width: not past the right edge,
// not scrolled out of its table, and no text of it cut short with "…".
// A page that was just resized lays itself out again over a few frames (the
// columns a phone hides go once React has drawn again), so it is measured
// frame after frame until it holds, for ten seconds at most.
export async function shownWhole(locator) {
    const deadline = Date.now() + 10_000;
    let problem = await measureShown(locator);
    while (problem && Date.now() < deadline) {
        await locator.page().evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        problem = await measureShown(locator);
    }
    assert.equal(problem, '', `${locator} ${problem}`);
}

function measureShown(locator) {
    return locator.evaluate((el) => {
        const box = el.getBoundingClientRect();
        let clip = { left: 0, right: document.documentElement.clientWidth };
        for (let a = el.parentElement; a; a = a.parentElement) {
            if (getComputedStyle(a).overflowX === 'visible') continue;
            const r = a.getBoundingClientRect();
            clip = { left: Math.max(clip.left, r.left), right: Math.min(clip.right, r.right) };
        }
        if (box.left < clip.left - 1 || box.right > clip.right + 1) {
            return `spans ${Math.round(box.left)}..${Math.round(box.right)} px where ${Math.round(clip.left)}..${Math.round(clip.right)} show`;
        }
        const cut = [el, ...el.querySelectorAll('*')].some(
            (e) => e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).textOverflow === 'ellipsis',
        );
        return cut ? 'is cut short with an ellipsis' : '';
    });
}

// Money as the page writes it: "$1,234.50".
export const money = (cents) => `$${(cents / 100).toFixed(2).replace(/\B(?=(\d{3})+(?!\d))/g, ',')}`;

export const saleLines = (page) => page.getByRole('table', { name: 'Productos de la venta' });

// The sales of the signed-in cashier, as the server has them.
export const ownSales = (page) =>
    page.evaluate(async () => {
        const reply = await fetch('/api/sales', {
            headers: { Authorization: `Bearer ${localStorage.getItem('quorvane.token')}` },
        });
        return reply.json();
    });
