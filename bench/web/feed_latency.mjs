// SPDX-License-Identifier: MIT
// How long one frame's feed can hold up the page's frame worker: the
// frames of feed_latency_bench (a transfer whose block has 16,384 data
// frames, a fifth lost) fed to the WebAssembly core under node, the block
// decoded inside accept() as before, or taken out as a job (take_job, its
// bytes copied out) and given back (finish_job) with the decode run in a
// second instance of the core, as the decode worker runs it; the decode is
// timed apart. Prints a Markdown table.
//
// Usage: feed_latency_bench --write FRAMES; node bench/web/feed_latency.mjs FRAMES [BUILD_DIR]
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const [frames_path, build_dir] = process.argv.slice(2);
if (!frames_path) {
    console.error('usage: node feed_latency.mjs FRAMES [BUILD_DIR]');
    process.exit(2);
}
const core_dir = join(resolve(build_dir || join(root, 'build')), 'web', 'core');
vm.runInThisContext(readFileSync(join(root, 'web', 'node_modules', 'fzstd', 'umd', 'index.js'), 'utf8'));
vm.runInThisContext(readFileSync(join(core_dir, 'qrbeam-core.js'), 'utf8'));
vm.runInThisContext(readFileSync(join(root, 'web', 'src', 'core_api.js'), 'utf8'));
const wasm = readFileSync(join(core_dir, 'qrbeam-core.wasm'));
const api = globalThis.qrbeam_core_api;

function read_frames(path) {
    const bytes = readFileSync(path);
    const frames = [];
    for (let at = 0; at < bytes.length;) {
        const size = bytes.readUInt32LE(at);
        frames.push(new Uint8Array(bytes.subarray(at + 4, at + 4 + size)));
        at += 4 + size;
    }
    return frames;
}

function timed(feeds, action) {
    const start = performance.now();
    const result = action();
    feeds.push(performance.now() - start);
    return result;
}

async function feed(frames, as_jobs) {
    const core = await globalThis.create_core({ wasmBinary: wasm });
    const second = await globalThis.create_core({ wasmBinary: wasm });
    const receiver = api.open_receiver(core, 1 << 30, { decode_as_jobs: as_jobs });
    const feeds = [];
    const handoff = { take_ms: 0, finish_ms: 0 };
    let decode_ms = 0;
    for (const frame of frames) {
        const jobs = timed(feeds, () => {
            receiver.accept(frame);
            const out = [];
            const start = performance.now();
            for (let job = as_jobs && receiver.take_job(); job; job = receiver.take_job()) {
                out.push(job);
            }
            if (out.length > 0) {
                handoff.take_ms = performance.now() - start;
            }
            return out;
        });
        for (const job of jobs) {
            const start = performance.now();
            const result = api.run_job(second, job);
            decode_ms = performance.now() - start;
            timed(feeds, () => receiver.finish_job(result));
            handoff.finish_ms = feeds[feeds.length - 1];
        }
    }
    if (!as_jobs) {
        decode_ms = Math.max(...feeds);
    }
    const complete = receiver.status().transfers.every((t) => t.complete);
    receiver.close();
    return { feeds, decode_ms, complete, handoff };
}

function row(mode, { feeds, decode_ms, complete, handoff }) {
    const sorted = [...feeds].sort((a, b) => a - b);
    const at = (share) => sorted[Math.floor(sorted.length * share)];
    console.log(`| ${mode} | ${sorted.length} | ${sorted[sorted.length - 1].toFixed(1)} | ` +
        `${sorted[sorted.length - 2].toFixed(1)} | ${at(0.999).toFixed(1)} | ` +
        `${(at(0.5) * 1000).toFixed(0)} | ${handoff.take_ms.toFixed(1)} | ` +
        `${handoff.finish_ms.toFixed(1)} | ${decode_ms.toFixed(0)} | ${complete ? 'yes' : 'NO'} |`);
}

const frames = read_frames(frames_path);
console.log(`${frames.length - 1} frames fed, WebAssembly core under node ${process.version}\n`);
console.log('| decoded | feeds | longest feed ms | next longest ms | 99.9th pct ms | median us | ' +
    'taking the job out ms | giving it back ms | decode ms | complete |');
console.log('|---|---|---|---|---|---|---|---|---|---|');
row('in accept()', await feed(frames, false));
row('as a job, second instance', await feed(frames, true));
