// SPDX-License-Identifier: MIT
// Decompression speed of the web page's receiver core: each file of a small
// corpus compressed with the zstd tool at the sender's level for its size,
// then decompressed through the core (the shared checks of zstd_stream.cpp
// over fzstd) and through fzstd alone, in node. Prints a table of MB/s of
// original bytes, best of five runs after one warm-up.
//
// Usage: node bench/web/inflate_bench.mjs [BUILD_DIR]   (default: build)
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const core_dir = join(resolve(process.argv[2] || join(root, 'build')), 'web', 'core');

vm.runInThisContext(readFileSync(join(root, 'web', 'node_modules', 'fzstd', 'umd', 'index.js'), 'utf8'));
vm.runInThisContext(readFileSync(join(core_dir, 'qrbeam-core.js'), 'utf8'));
vm.runInThisContext(readFileSync(join(root, 'web', 'src', 'core_api.js'), 'utf8'));
const core = await globalThis.create_core({ wasmBinary: readFileSync(join(core_dir, 'qrbeam-core.wasm')) });
const receiver = globalThis.qrbeam_core_api.open_receiver(core, 1 << 27);

const shell = (script) => execFileSync('bash', ['-c', script], { maxBuffer: 1 << 28 });
const corpus = [
    ['licence texts', shell('cat /usr/share/common-licenses/*')],
    ['tar c src', shell(`tar c -C '${root}' src`)],
    ['generated service log', shell('for i in $(seq 1 40000); do ' +
        'echo "2026-12-16T07:$((i % 60)):$((i % 7)) svc[$((i % 13))] request $i took $((i % 97)) ms"; done')],
    ['/usr/bin/cmake', readFileSync('/usr/bin/cmake')],
];

// The sender's rule (docs/frame-format.md): level 19 up to 512 KiB, 9 up to
// 8 MiB, 3 up to 32 MiB.
function level_for(bytes) {
    return bytes <= 512 * 1024 ? 19 : bytes <= 8 << 20 ? 9 : 3;
}

function best_mb_s(bytes, run) {
    run();
    let best = Infinity;
    for (let i = 0; i < 5; i++) {
        const start = performance.now();
        run();
        best = Math.min(best, performance.now() - start);
    }
    return (bytes / 1e6 / (best / 1000)).toFixed(1);
}

console.log('| file | bytes | level | zstd bytes | core MB/s | fzstd alone MB/s |');
console.log('|---|---|---|---|---|---|');
for (const [name, content] of corpus) {
    const level = level_for(content.length);
    const stream = new Uint8Array(execFileSync('zstd', ['-q', '-c', `-${level}`],
        { input: content, maxBuffer: 1 << 28 }));
    const out = receiver.inflate(stream, content.length);
    if (!Buffer.from(out).equals(content)) {
        throw new Error(`${name}: the core gave other bytes`);
    }
    const through_core = best_mb_s(content.length, () => receiver.inflate(stream, content.length));
    const alone = best_mb_s(content.length, () => globalThis.fzstd.decompress(stream));
    console.log(`| ${name} | ${content.length} | ${level} | ${stream.length} | ${through_core} | ${alone} |`);
}
