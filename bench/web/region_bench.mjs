// SPDX-License-Identifier: MIT
// What the worker's region search saves, in node: the frames of a y4m video
// (the page benchmark's fake camera, or a phone video converted) read by
// zxing-wasm as the worker reads them, whole every time or through
// region.js, with and without zxing-wasm's own downscaling and with and
// without halving the region. Prints a table: decoder time per frame and
// frames read. One thread, no browser: the decoder's share of the worker's
// time, not the page's rate.
//
// Usage: node bench/web/region_bench.mjs VIDEO.y4m [FRAMES]   (default 300)
import { closeSync, openSync, readFileSync, readSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import vm from 'node:vm';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
// zxing-wasm from the page's own node_modules.
const { prepareZXingModule, readBarcodes } = await import(pathToFileURL(
    join(root, 'web', 'node_modules', 'zxing-wasm', 'dist', 'es', 'reader', 'index.js')).href);
const [video, frames_arg] = process.argv.slice(2);
if (!video) {
    console.error('usage: node bench/web/region_bench.mjs VIDEO.y4m [FRAMES]');
    process.exit(2);
}
const frame_count = Number(frames_arg || 300);
vm.runInThisContext(readFileSync(join(root, 'web', 'src', 'region.js'), 'utf8'));
const region_js = globalThis.qrbeam_region;
await prepareZXingModule({
    overrides: {
        wasmBinary: readFileSync(
            join(root, 'web', 'node_modules', 'zxing-wasm', 'dist', 'reader', 'zxing_reader.wasm')),
    },
    fireImmediately: true,
});

// The luma planes of the first `count` frames of a 4:2:0 y4m file.
function* luma_planes(path, count) {
    const fd = openSync(path, 'r');
    const head = Buffer.alloc(256);
    readSync(fd, head, 0, head.length, 0);
    const line = head.toString('latin1').split('\n')[0];
    const width = Number(/ W(\d+)/.exec(line)[1]);
    const height = Number(/ H(\d+)/.exec(line)[1]);
    const frame_bytes = (width * height * 3) / 2;
    let at = line.length + 1;
    try {
        for (let n = 0; n < count; n++) {
            const marker = Buffer.alloc(6);
            if (readSync(fd, marker, 0, 6, at) < 6) {
                return;
            }
            const plane = new Uint8Array(width * height);
            readSync(fd, plane, 0, plane.length, at + 6);
            at += 6 + frame_bytes;
            yield { plane, width, height };
        }
    } finally {
        closeSync(fd);
    }
}

const planes = [...luma_planes(video, frame_count)];
const base_options = {
    formats: ['QRCode'], maxNumberOfSymbols: 1, tryInvert: false, textMode: 'Plain',
};

// One way of reading: whole (every frame whole), downscale (zxing-wasm's
// tryDownscale), halve (the region halved at 6 pixels a module).
async function run(whole, downscale, halve) {
    const search = region_js.region_search(halve ? {} : { halve_at_module_px: Infinity });
    const options = { ...base_options, tryDownscale: downscale };
    let read = 0;
    let whole_reads = 0;
    let busy_ms = 0;
    for (const { plane, width, height } of planes) {
        const started = performance.now();
        const rect = whole
            ? { x: 0, y: 0, width, height, step: 1, whole: true }
            : search.next(width, height);
        const image = region_js.pgm_of(plane.subarray(rect.y * width + rect.x), width, rect);
        const [r] = await readBarcodes(image, options);
        const p = r && r.isValid && r.position;
        const where = p
            ? region_js.to_frame(rect, [p.topLeft, p.topRight, p.bottomRight, p.bottomLeft])
            : null;
        search.found(rect, where, r ? 17 + 4 * Number(r.version) : 0);
        busy_ms += performance.now() - started;
        read += where ? 1 : 0;
        whole_reads += rect.whole ? 1 : 0;
    }
    const n = planes.length;
    console.log(`| ${whole ? 'whole frame' : 'region'} | ${downscale ? 'on' : 'off'} | ` +
        `${whole ? '-' : halve ? 'yes' : 'no'} | ${(busy_ms / n).toFixed(1)} | ${read} of ${n} | ` +
        `${whole_reads} |`);
}

console.log(`${planes.length} frames of ${planes[0].width}x${planes[0].height}, ` +
    `load average ${(await import('node:os')).loadavg().map((v) => v.toFixed(1)).join(' ')}`);
console.log('| read | tryDownscale | halved at 6 px/module | ms/frame | frames read | whole reads |');
console.log('|---|---|---|---|---|---|');
for (const [whole, downscale, halve] of [[true, true, false], [true, false, false],
    [false, true, false], [false, false, false], [false, true, true], [false, false, true]]) {
    await run(whole, downscale, halve);
}
