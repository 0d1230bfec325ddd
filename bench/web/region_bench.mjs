// SPDX-License-Identifier: MIT
// What the worker's region search saves, in node: the frames of a y4m video
// (the page benchmark's fake camera, or a phone video converted) read by
// zxing-wasm as the worker reads them, whole every time or through
// region.js, with and without zxing-wasm's own downscaling and with and
// without halving the region. Prints a table: decoder time per frame and
// frames read. One thread, no browser: the decoder's share of the worker's
// time, not the page's rate. With CORE_DIR (the folder of qrbeam-core.js and
// .wasm) every frame also goes to the core as the worker sends it (accept,
// the capture report, blend recovery), timed apart, and the distinct data
// frames read and recovered are counted: the page's reading of every camera
// frame, to hold against qrbeam-recv's on the same video.
//
// Usage: node bench/web/region_bench.mjs VIDEO.y4m [FRAMES [CORE_DIR]]
// (FRAMES defaults to 300; 0 reads them all)
import { closeSync, openSync, readFileSync, readSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import vm from 'node:vm';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
// zxing-wasm from the page's own node_modules.
const { prepareZXingModule, readBarcodes } = await import(pathToFileURL(
    join(root, 'web', 'node_modules', 'zxing-wasm', 'dist', 'es', 'reader', 'index.js')).href);
const [video, frames_arg, core_dir] = process.argv.slice(2);
if (!video) {
    console.error('usage: node bench/web/region_bench.mjs VIDEO.y4m [FRAMES]');
    process.exit(2);
}
const frame_count = Number(frames_arg || 300) || Infinity;
vm.runInThisContext(readFileSync(join(root, 'web', 'src', 'region.js'), 'utf8'));
const region_js = globalThis.qrbeam_region;
let core = null;
if (core_dir) {
    vm.runInThisContext(readFileSync(join(root, 'web', 'node_modules', 'fzstd', 'umd', 'index.js'), 'utf8'));
    vm.runInThisContext(readFileSync(join(core_dir, 'qrbeam-core.js'), 'utf8'));
    vm.runInThisContext(readFileSync(join(root, 'web', 'src', 'core_api.js'), 'utf8'));
    core = await globalThis.create_core({ wasmBinary: readFileSync(join(core_dir, 'qrbeam-core.wasm')) });
}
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

// The data frames among payloads (the kind byte's low nibble: 1 for a header).
function count_data(payloads, into) {
    for (const bytes of payloads) {
        if ((bytes[0] & 0x0f) !== 1) {
            into.add(Buffer.from(bytes).toString('latin1'));
        }
    }
}

// One way of reading: whole (every frame whole), downscale (zxing-wasm's
// tryDownscale in the region; a whole frame always has it), halve (the
// region halved at 6 pixels a module).
async function run(whole, downscale, halve) {
    const search = region_js.region_search(halve ? {} : { halve_at_module_px: Infinity });
    const receiver = core && globalThis.qrbeam_core_api.open_receiver(core, 1 << 27);
    let read = 0;
    let whole_reads = 0;
    let busy_ms = 0;
    let core_ms = 0;
    const distinct_read = new Set();
    const distinct_all = new Set();
    for (const [n, { plane, width, height }] of planes.entries()) {
        const started = performance.now();
        const rect = whole
            ? { x: 0, y: 0, width, height, step: 1, whole: true }
            : search.next(width, height);
        const image = region_js.pgm_of(plane.subarray(rect.y * width + rect.x), width, rect);
        const [r] = await readBarcodes(image, { ...base_options, tryDownscale: rect.whole || downscale });
        const p = r && r.isValid && r.position;
        const where = p
            ? region_js.to_frame(rect, [p.topLeft, p.topRight, p.bottomRight, p.bottomLeft])
            : null;
        search.found(rect, where, r ? 17 + 4 * Number(r.version) : 0);
        const decoded = performance.now();
        busy_ms += decoded - started;
        read += where ? 1 : 0;
        whole_reads += rect.whole ? 1 : 0;
        if (receiver) {
            const bytes = where ? r.bytes : null;
            if (bytes) {
                receiver.accept(bytes);
                count_data([bytes], distinct_read);
            }
            receiver.report_frame(n / 29.97, bytes, where,
                () => region_js.gray_of(plane.subarray(rect.y * width + rect.x), width, rect));
            const recovered = receiver.recovered();
            recovered.forEach((b) => receiver.accept(b));
            count_data(recovered, distinct_all);
            core_ms += performance.now() - decoded;
        }
    }
    if (receiver) {
        receiver.flush_recovery();
        count_data(receiver.recovered(), distinct_all);
        distinct_read.forEach((k) => distinct_all.add(k));
    }
    const n = planes.length;
    const core_columns = receiver
        ? ` ${(core_ms / n).toFixed(1)} | ${distinct_read.size} | ${distinct_all.size} |`
        : '';
    console.log(`| ${whole ? 'whole frame' : 'region'} | ${whole ? 'on' : downscale ? 'on' : 'off'} | ` +
        `${whole ? '-' : halve ? 'yes' : 'no'} | ${(busy_ms / n).toFixed(1)} | ${read} of ${n} | ` +
        `${whole_reads} |${core_columns}`);
}

console.log(`${planes.length} frames of ${planes[0].width}x${planes[0].height}, ` +
    `load average ${(await import('node:os')).loadavg().map((v) => v.toFixed(1)).join(' ')}`);
console.log('| read | tryDownscale | halved at 6 px/module | decoder ms/frame | frames read | whole reads |' +
    (core ? ' core ms/frame | distinct data frames read | and with those recovered |' : ''));
console.log(core ? '|---|---|---|---|---|---|---|---|---|' : '|---|---|---|---|---|---|');
for (const [whole, downscale, halve] of [[true, true, false], [false, true, false], [false, false, false],
    [false, true, true], [false, false, true]]) {
    await run(whole, downscale, halve);
}
