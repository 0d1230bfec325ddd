// SPDX-License-Identifier: MIT
// What the page's receiver core holds under hostile input, in node: a flood
// of data frames of transfer ids that never send a header, then a good file;
// and a tiny zstd stream (32 MiB of zeros) that announces a large file. The
// WebAssembly memory only grows, so its size after each case is the most the
// core ever held. Prints a table: the input, the frames fed, the core's
// memory, the node process's resident size after the case, and whether the
// good file came out whole.
//
// Usage: node bench/web/core_memory.mjs [BUILD_DIR]   (default: build)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

import { prepareZXingModule, readBarcodes } from '../../web/node_modules/zxing-wasm/dist/es/reader/index.js';
import { crc32c, put_u32 } from '../../web/test/frame_bytes.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const build = resolve(process.argv[2] || join(root, 'build'));
const core_dir = join(build, 'web', 'core');
const frames_program = join(build, 'bin', 'qrbeam-frames');
const page_limit = 128 * 1024 * 1024; // the page's largest file
const work = mkdtempSync(join(tmpdir(), 'qrbeam-core-memory-'));

vm.runInThisContext(readFileSync(join(root, 'web', 'node_modules', 'fzstd', 'umd', 'index.js'), 'utf8'));
vm.runInThisContext(readFileSync(join(core_dir, 'qrbeam-core.js'), 'utf8'));
vm.runInThisContext(readFileSync(join(root, 'web', 'src', 'core_api.js'), 'utf8'));
await prepareZXingModule({
    overrides: {
        wasmBinary: readFileSync(join(root, 'web', 'node_modules', 'zxing-wasm', 'dist', 'reader',
            'zxing_reader.wasm')),
    },
    fireImmediately: true,
});

// A data frame of 585 bytes (the sender's default capacity) of a transfer
// that never sends its header.
function stray_frame(id, index) {
    const frame = new Uint8Array(585);
    frame[0] = 0x32; // format version 3, data frame
    put_u32(frame, 1, id);
    put_u32(frame, 5, index);
    frame.fill(index & 0xff, 9, 581);
    put_u32(frame, 581, crc32c(frame.subarray(0, 581)));
    return frame;
}

// The payloads of every frame qrbeam-frames writes for a file, headers first
// (startup_ms of header phase).
async function frames_of(name, content, startup_ms = 500) {
    const file = join(work, name);
    const dir = join(work, `${name}.frames`);
    writeFileSync(file, content);
    execFileSync(frames_program, ['-s', '2', '-t', String(startup_ms), file, dir]);
    const frames = [];
    for (const image of readdirSync(dir).sort()) {
        const [result] = await readBarcodes(readFileSync(join(dir, image)), {
            formats: ['QRCode'],
            maxNumberOfSymbols: 1,
        });
        frames.push(result.bytes);
    }
    return frames;
}

async function fresh_receiver() {
    const core = await globalThis.create_core({
        wasmBinary: readFileSync(join(core_dir, 'qrbeam-core.wasm')),
    });
    return { core, receiver: globalThis.qrbeam_core_api.open_receiver(core, page_limit) };
}

// Feeds frames; true when a file named `name` came out equal to `content`.
function feed(receiver, frames, name, content) {
    let whole = false;
    for (const frame of frames) {
        receiver.accept(frame);
        for (const t of receiver.status().transfers) {
            if (t.complete && t.name === name) {
                const bytes = receiver.take_file(t.id);
                whole = Buffer.from(bytes).equals(Buffer.from(content));
            }
        }
    }
    return whole;
}

const mb = (bytes) => (bytes / (1 << 20)).toFixed(0);
const rows = [];
const good = new Uint8Array(3000).map((_, i) => (i * 7919) % 251);
const good_frames = await frames_of('good.bin', good);

{
    const { core, receiver } = await fresh_receiver();
    const strays = 111700;
    for (let i = 0; i < strays; i++) {
        receiver.accept(stray_frame(0x600df11e + (i % 2), i % 60000));
    }
    const whole = feed(receiver, good_frames, 'good.bin', good);
    rows.push(['111,700 headerless frames on 2 ids, then a 3 KB file', strays + good_frames.length,
        core.HEAPU8.buffer.byteLength, process.memoryUsage().rss, whole]);
}
{
    const { core, receiver } = await fresh_receiver();
    const zeros = new Uint8Array(32 << 20);
    // A header phase long enough for the sender to compress it all first.
    const frames = await frames_of('zeros.bin', zeros, 20000);
    const whole = feed(receiver, frames, 'zeros.bin', zeros);
    rows.push([`a zstd stream of ${frames.length} frames announcing 32 MiB`, frames.length,
        core.HEAPU8.buffer.byteLength, process.memoryUsage().rss, whole]);
}

console.log('| input | frames fed | core memory (MB) | node resident (MB) | file whole |');
console.log('|---|---|---|---|---|');
for (const [input, frames, heap, rss, whole] of rows) {
    console.log(`| ${input} | ${frames} | ${mb(heap)} | ${mb(rss)} | ${whole} |`);
}
rmSync(work, { recursive: true, force: true });
