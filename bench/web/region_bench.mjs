// SPDX-License-Identifier: MIT
// What the core's frame analysis saves the worker, in node: the frames of a
// y4m video (the page benchmark's fake camera, or a phone video converted)
// read by zxing-wasm as the worker reads them: whole every time, or where
// the core's analysis says (a box around the code's place, the whole frame
// in turn), with and without zxing-wasm's own downscaling in a box. Every
// frame goes to the core as the worker sends it (accept, the analysis, the
// capture report, blend recovery), timed apart from the decoder, and the
// distinct data frames read and recovered are counted: the page's reading
// of every camera frame, to hold against qrbeam-recv's on the same video.
// One thread, no browser: the decoder's and the core's share of the
// worker's time, not the page's rate.
//
// Usage: node bench/web/region_bench.mjs VIDEO.y4m [FRAMES] CORE_DIR
// (CORE_DIR: the folder of qrbeam-core.js and .wasm; FRAMES defaults to
// 300, 0 reads them all)
import { closeSync, openSync, readFileSync, readSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import vm from 'node:vm';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
// zxing-wasm from the page's own node_modules.
const { prepareZXingModule, readBarcodes } = await import(pathToFileURL(
    join(root, 'web', 'node_modules', 'zxing-wasm', 'dist', 'es', 'reader', 'index.js')).href);
const [video, frames_arg, core_dir] = process.argv.slice(2);
if (!video || !core_dir) {
    console.error('usage: node bench/web/region_bench.mjs VIDEO.y4m [FRAMES] CORE_DIR');
    process.exit(2);
}
const frame_count = Number(frames_arg || 300) || Infinity;
vm.runInThisContext(readFileSync(join(root, 'web', 'node_modules', 'fzstd', 'umd', 'index.js'), 'utf8'));
vm.runInThisContext(readFileSync(join(core_dir, 'qrbeam-core.js'), 'utf8'));
vm.runInThisContext(readFileSync(join(root, 'web', 'src', 'core_api.js'), 'utf8'));
const core = await globalThis.create_core({ wasmBinary: readFileSync(join(core_dir, 'qrbeam-core.wasm')) });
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

// The core's looks read with zxing-wasm's tryDownscale in a box or not (a
// whole frame always has it).
async function run(downscale) {
    const receiver = globalThis.qrbeam_core_api.open_receiver(core, 1 << 27);
    let read = 0;
    let whole_looks = 0;
    let decoder_ms = 0;
    let core_ms = 0;
    const distinct_read = new Set();
    const distinct_all = new Set();
    for (const [n, { plane, width, height }] of planes.entries()) {
        let started = performance.now();
        let look = receiver.begin_frame(n / 29.97, width, height);
        let found = false;
        for (;;) {
            const image = receiver.look_image(look, plane.subarray(look.y * width + look.x), width);
            const decoding = performance.now();
            core_ms += decoding - started;
            const [r] = await readBarcodes(image, { ...base_options, tryDownscale: look.whole || downscale });
            started = performance.now();
            decoder_ms += started - decoding;
            whole_looks += look.whole ? 1 : 0;
            const bytes = r && r.isValid && r.bytes.length > 0 ? r.bytes : null;
            if (bytes) {
                receiver.accept(bytes);
                count_data([bytes], distinct_read);
                found = true;
            }
            const p = bytes && r.position;
            const step = receiver.take_look(bytes, p ? [p.topLeft, p.topRight, p.bottomRight, p.bottomLeft] : null);
            if (!step.next) {
                break;
            }
            look = step.next;
        }
        read += found ? 1 : 0;
        const recovered = receiver.recovered();
        recovered.forEach((b) => receiver.accept(b));
        count_data(recovered, distinct_all);
        core_ms += performance.now() - started;
    }
    receiver.flush_recovery();
    count_data(receiver.recovered(), distinct_all);
    distinct_read.forEach((k) => distinct_all.add(k));
    const n = planes.length;
    console.log(`| ${downscale ? 'on' : 'off'} | ${(decoder_ms / n).toFixed(1)} | ${read} of ${n} | ` +
        `${whole_looks} | ${(core_ms / n).toFixed(1)} | ${distinct_read.size} | ${distinct_all.size} |`);
}

console.log(`${planes.length} frames of ${planes[0].width}x${planes[0].height}, ` +
    `load average ${(await import('node:os')).loadavg().map((v) => v.toFixed(1)).join(' ')}`);
console.log('| tryDownscale in a box | decoder ms/frame | frames read | whole looks | core ms/frame |' +
    ' distinct data frames read | and with those recovered |');
console.log('|---|---|---|---|---|---|---|');
for (const downscale of [false, true]) {
    await run(downscale);
}
