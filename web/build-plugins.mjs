// Build steps of our own for the page the server embeds.
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

const walk = (dir) =>
    readdirSync(dir).flatMap((name) => {
        const path = join(dir, name);
        return statSync(path).isDirectory() ? walk(path) : [path];
    });

// Brotli and gzip copies of the built text files beside them, made once at
// build time, so the server sends the smaller file a browser accepts without
// compressing anything per request. Fonts are compressed already.
export function precompress() {
    let outDir = 'dist';
    return {
        name: 'quorvane-precompress',
        apply: 'build',
        configResolved(config) {
            outDir = config.build.outDir;
        },
        closeBundle() {
            for (const file of walk(outDir)) {
                if (!/\.(html|js|mjs|css|svg|json)$/.test(file)) continue;
                const data = readFileSync(file);
                if (data.length < 512) continue;
                const br = brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
                const gz = gzipSync(data, { level: 9 });
                // A copy that saves little is not worth its room in the program.
                if (br.length < data.length * 0.9) writeFileSync(`${file}.br`, br);
                if (gz.length < data.length * 0.9) writeFileSync(`${file}.gz`, gz);
            }
        },
    };
}

// The page asks for the modules of the given screens (and what they import)
// together with its entry, rather than a round trip later once the entry has
// run: on a slow link that is the difference for the counter's first scan.
export function preloadScreens(sources) {
    return {
        name: 'quorvane-preload-screens',
        apply: 'build',
        transformIndexHtml: {
            order: 'post',
            handler(html, ctx) {
                if (!ctx.bundle) return html;
                const chunks = Object.values(ctx.bundle).filter((c) => c.type === 'chunk');
                const byName = new Map(chunks.map((c) => [c.fileName, c]));
                const wanted = new Set();
                const visit = (chunk) => {
                    if (!chunk || wanted.has(chunk.fileName) || chunk.isEntry) return;
                    wanted.add(chunk.fileName);
                    for (const name of chunk.imports) visit(byName.get(name));
                };
                for (const source of sources) {
                    // A screen's chunk that other chunks also import from has no facade: find it by its modules.
                    const holds = (id) => id?.replaceAll('\\', '/').endsWith(source);
                    visit(chunks.find((c) => holds(c.facadeModuleId)) ?? chunks.find((c) => c.moduleIds.some(holds)));
                }
                const already = (file) => html.includes(`/${file}"`);
                // Style sheets are left to the module loader, which adds them as it imports.
                return [...wanted]
                    .filter((f) => !already(f))
                    .map((f) => ({
                        tag: 'link',
                        attrs: { rel: 'modulepreload', crossorigin: true, href: `/${f}` },
                        injectTo: 'head',
                    }));
            },
        },
    };
}
