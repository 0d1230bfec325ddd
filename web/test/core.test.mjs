// SPDX-License-Identifier: MIT
// The receiver core as the page runs it (WebAssembly, through core_api.js),
// fed the frames of the real frame library: qrbeam-frames writes each file's
// frames as images, zxing-wasm decodes them here as the page's worker does,
// and the rebuilt bytes must equal the file's. Frames are shuffled, dropped,
// mixed between files and damaged with a seeded generator.
//
// Needs QRBEAM_FRAMES (the qrbeam-frames program) and QRBEAM_WEB_CORE (the
// folder with qrbeam-core.js and .wasm); ctest sets both.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

import { prepareZXingModule, readBarcodes } from 'zxing-wasm/reader';

import { crc32c, put_u32, read_u32 } from './frame_bytes.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const frames_program = process.env.QRBEAM_FRAMES;
const core_dir = process.env.QRBEAM_WEB_CORE;
const work = mkdtempSync(join(tmpdir(), 'qrbeam-web-test-'));
let core = null;

// Park-Miller: small, seeded, the same sequence on every run.
function generator(seed) {
    let state = seed;
    return () => {
        state = (state * 48271) % 2147483647;
        return state / 2147483647;
    };
}

function random_bytes(random, size) {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) {
        bytes[i] = Math.floor(random() * 256);
    }
    return bytes;
}

function shuffle(random, items) {
    const out = [...items];
    for (let i = out.length - 1; i > 0; i--) {
        const j = Math.floor(random() * (i + 1));
        [out[i], out[j]] = [out[j], out[i]];
    }
    return out;
}

// Writes a file to send. The frame library derives the transfer id from the
// file's name, size and modification time: a fixed time gives the same id,
// and so the same frames, on every run.
function write_input(file, content) {
    writeFileSync(file, content);
    utimesSync(file, 1700000000, 1700000000);
}

// The decoded payloads of every frame qrbeam-frames writes for content,
// header frames first, as {kind, bytes}. The header phase lasts until the
// library has settled the coding, so a busy machine cannot turn a file
// meant to go compressed into a raw one.
async function frames_of(name, content, options = []) {
    const file = join(work, name);
    const dir = join(work, `${name}.frames`);
    write_input(file, content);
    execFileSync(frames_program, ['-s', '2', '-w', ...options, file, dir]);
    const frames = [];
    for (const image of readdirSync(dir).sort()) {
        const results = await readBarcodes(readFileSync(join(dir, image)), {
            formats: ['QRCode'],
            maxNumberOfSymbols: 1,
        });
        assert.equal(results.length, 1, `${image} holds one QR code`);
        const bytes = results[0].bytes;
        frames.push({ kind: is_data_frame(bytes) ? 'data' : 'header', bytes });
    }
    return frames;
}

// The kind byte's low nibble: 1 header, 2 data.
function is_data_frame(bytes) {
    return (bytes[0] & 0x0f) === 2;
}

// A copy of a frame under another transfer id (bytes 1-4), its check redone.
function with_transfer_id(frame, id) {
    const out = Uint8Array.from(frame);
    put_u32(out, 1, id);
    put_u32(out, out.length - 4, crc32c(out.subarray(0, -4)));
    return out;
}

// A binary PGM as the file's bytes and its gray picture.
function pgm(file) {
    const header = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(file.subarray(0, 40).toString('latin1'));
    const [width, height] = [Number(header[1]), Number(header[2])];
    const data = new Uint8Array(file.subarray(header[0].length, header[0].length + width * height));
    return { file, gray: { data, width, height } };
}

// Analyses a camera frame (a gray picture {width, height, data}) at time_s
// as the worker does: the core names each look, zxing-wasm reads it, and
// what it reads is accepted. Returns {looks, read (the code read, or null),
// where (its corners in the frame), frame (for a recovery elsewhere)}.
async function analyse(receiver, time_s, picture, options = {}) {
    let look = receiver.begin_frame(time_s, picture.width, picture.height);
    const looks = [];
    let read = null;
    let where = null;
    for (;;) {
        looks.push(look);
        const plane = picture.data.subarray(look.y * picture.width + look.x);
        const image = receiver.look_image(look, plane, picture.width);
        const [r] = await readBarcodes(image,
            { formats: ['QRCode'], maxNumberOfSymbols: 1, tryInvert: false, tryDownscale: look.whole });
        if (r) {
            receiver.accept(r.bytes);
            read = r;
        }
        const p = r && r.position;
        const step = receiver.take_look(r ? r.bytes : null,
            p ? [p.topLeft, p.topRight, p.bottomRight, p.bottomLeft] : null, options);
        where = step.where || where;
        if (!step.next) {
            return { looks, read, where, frame: step.frame };
        }
        look = step.next;
    }
}

function open(max_file_bytes = 1 << 24) {
    return globalThis.qrbeam_core_api.open_receiver(core, max_file_bytes);
}

// Feeds frames, taking each file as soon as it completes, as the worker does.
function receive(receiver, frames) {
    const files = new Map();
    for (const frame of frames) {
        if (receiver.accept(frame.bytes) !== 'new_frame') {
            continue;
        }
        for (const t of receiver.status().transfers) {
            if (t.complete) {
                files.set(t.name, receiver.take_file(t.id));
            }
        }
    }
    return files;
}

// All header frames, then a share of the data frames in a shuffled order.
function lossy(random, frames, keep_share) {
    const headers = frames.filter((f) => f.kind === 'header');
    const data = frames.filter((f) => f.kind === 'data' && random() < keep_share);
    return [...headers, ...shuffle(random, data)];
}

before(async () => {
    assert.ok(frames_program && core_dir, 'QRBEAM_FRAMES and QRBEAM_WEB_CORE must be set');
    const zxing_wasm = readFileSync(
        join(here, '..', 'node_modules', 'zxing-wasm', 'dist', 'reader', 'zxing_reader.wasm'));
    await prepareZXingModule({ overrides: { wasmBinary: zxing_wasm }, fireImmediately: true });
    // The page runs these as classic scripts; so do we.
    vm.runInThisContext(
        readFileSync(join(here, '..', 'node_modules', 'fzstd', 'umd', 'index.js'), 'utf8'));
    vm.runInThisContext(readFileSync(join(core_dir, 'qrbeam-core.js'), 'utf8'));
    vm.runInThisContext(readFileSync(join(here, '..', 'src', 'core_api.js'), 'utf8'));
    // Only the store's packing runs here (node has no IndexedDB).
    vm.runInThisContext(readFileSync(join(here, '..', 'src', 'store.js'), 'utf8'));
    core = await globalThis.create_core({ wasmBinary: readFileSync(join(core_dir, 'qrbeam-core.wasm')) });
});

after(() => rmSync(work, { recursive: true, force: true }));

describe('receiver core in WebAssembly', () => {
    test('rebuilds files from shuffled frames with some lost', async () => {
        const cases = [
            { name: 'one-frame.bin', size: 100, keep: 1.0 },
            { name: 'shuffled.bin', size: 20000, keep: 1.0 },
            { name: 'lossy.bin', size: 30000, keep: 0.75 },
            // 16 frames of 572 bytes: k is a power of two, parity follows data.
            { name: 'power-of-two.bin', size: 572 * 16, keep: 0.7 },
            { name: 'small-frames.dat', size: 6000, keep: 0.8, options: ['-q', '95'] },
        ];
        for (const c of cases) {
            const random = generator(c.size);
            const content = random_bytes(random, c.size);
            const frames = await frames_of(c.name, content, c.options);
            const files = receive(open(), lossy(random, frames, c.keep));
            assert.deepEqual([...files.keys()], [c.name], c.name);
            assert.ok(Buffer.from(files.get(c.name)).equals(Buffer.from(content)), c.name);
        }
    });

    test('small files come out of their header frames alone', async () => {
        // At the sender's defaults a kilobyte fills three header frames; at
        // -q 1205 it travels whole in every one.
        const cases = [
            { name: 'key.bin', size: 1024, options: ['-H', '3'], frames: 3 },
            { name: 'whole.bin', size: 1024, options: ['-H', '2', '-q', '1205'], frames: 1 },
        ];
        for (const c of cases) {
            const content = random_bytes(generator(c.size + c.frames), c.size);
            const frames = await frames_of(c.name, content, c.options);
            const headers = frames.filter((f) => f.kind === 'header').slice(0, c.frames);
            const files = receive(open(), headers);
            assert.ok(Buffer.from(files.get(c.name)).equals(Buffer.from(content)), c.name);
        }
    });

    test('two files whose frames are mixed both come out', async () => {
        const random = generator(7);
        const a = random_bytes(random, 12000);
        const b = random_bytes(random, 8000);
        const frames = shuffle(random, [
            ...(await frames_of('first.txt', a)),
            ...(await frames_of('second.txt', b)),
        ]);
        // Headers may now come after data frames: the core keeps those early.
        const files = receive(open(), frames);
        assert.ok(Buffer.from(files.get('first.txt')).equals(Buffer.from(a)));
        assert.ok(Buffer.from(files.get('second.txt')).equals(Buffer.from(b)));
    });

    test('a damaged frame is refused and the file still completes', async () => {
        const random = generator(9);
        const content = random_bytes(random, 10000);
        const frames = await frames_of('damaged.bin', content);
        const receiver = open();
        const index = frames.findIndex((f) => f.kind === 'data');
        const damaged = Uint8Array.from(frames[index].bytes);
        damaged[20] ^= 0x40;
        assert.equal(receiver.accept(damaged), 'malformed');
        assert.equal(receiver.accept(new Uint8Array(0)), 'malformed');
        const files = receive(receiver, frames);
        assert.ok(Buffer.from(files.get('damaged.bin')).equals(Buffer.from(content)));
        const status = receiver.status();
        assert.equal(status.counters.malformed, 2);
        // Frames of a file already taken are not gathered again.
        assert.equal(receiver.accept(frames[index].bytes), 'duplicate');
        assert.deepEqual(status.transfers, []);
    });

    test('frames kept as the page keeps them resume the transfer in a fresh core', async () => {
        const random = generator(17);
        const content = random_bytes(random, 15000);
        const frames = await frames_of('kept.bin', content);
        const { pack, unpack } = globalThis.qrbeam_store;
        // The first life: a quarter of the frames, those taken as new kept by
        // transfer; header frames among them too, for their slices.
        const first = open();
        const kept = [];
        let header = null;
        let transfer = -1;
        for (const f of frames.slice(0, Math.floor(frames.length / 4))) {
            if (first.accept(f.bytes) === 'new_frame') {
                transfer = first.last_transfer_id();
                if (f.kind === 'header') {
                    header = f.bytes;
                }
                kept.push(f.bytes);
            }
        }
        const [before] = first.status().transfers;
        assert.equal(transfer, before.id);
        assert.ok(header && before.needed > 0, 'a header kept and the file unfinished');
        // The next life: the header, then the kept frames, read back.
        const second = open();
        const packed = pack(kept);
        // Header frames kept may tell nothing new once the last header is
        // in (an early one carried neither hash nor slices); data frames do.
        for (const [i, bytes] of [header, ...unpack(packed)].entries()) {
            const result = second.accept(bytes);
            if (i === 0 || (bytes[0] & 0x0f) !== 1) {
                assert.equal(result, 'new_frame', `frame ${i}`);
            } else {
                assert.ok(result === 'new_frame' || result === 'duplicate', `frame ${i}`);
            }
        }
        assert.deepEqual(second.status().transfers, [before]);
        const files = receive(second, frames);
        assert.ok(Buffer.from(files.get('kept.bin')).equals(Buffer.from(content)));
        // A batch cut short gives the frames before the cut; a zero length ends it.
        assert.equal(unpack(packed.subarray(0, packed.length - 1)).length, kept.length - 1);
        assert.deepEqual(unpack(new Uint8Array([0, 0, 1, 0, 9])), []);
        // A file finished in an earlier life: its frames are duplicates now.
        const third = open();
        third.mark_finished(before.id);
        assert.equal(third.accept(header), 'duplicate');
        assert.deepEqual(third.status().transfers, []);
    });

    test('a frame fed while a block is out as a job is taken; another core instance runs the job', async () => {
        const random = generator(31);
        const content = random_bytes(random, 20000);
        const beside = random_bytes(random, 3000);
        const frames = await frames_of('job.bin', content);
        const others = await frames_of('beside.bin', beside);
        const receiver = globalThis.qrbeam_core_api.open_receiver(core, 1 << 24, { decode_as_jobs: true });
        const status_of = (name) => receiver.status().transfers.find((t) => t.name === name);
        let fed = 0;
        while (!(status_of('job.bin') && status_of('job.bin').decoding > 0)) {
            assert.ok(fed < frames.length, 'the block never became ready');
            receiver.accept(frames[fed++].bytes);
        }
        const job = receiver.take_job();
        assert.ok(job instanceof ArrayBuffer);
        assert.equal(receiver.take_job(), null, 'one job per block');
        // While the job is out, frames go on being taken.
        for (const f of others) {
            assert.notEqual(receiver.accept(f.bytes), 'rejected');
        }
        assert.equal(status_of('beside.bin').needed, 0);
        assert.equal(receiver.accept(frames[fed].bytes), 'duplicate');
        const waiting = status_of('job.bin');
        assert.deepEqual([waiting.needed, waiting.decoding, waiting.complete], [0, 1, false]);
        // Run by a second instance of the core, as the decode worker runs it.
        const second = await globalThis.create_core({
            wasmBinary: readFileSync(join(core_dir, 'qrbeam-core.wasm')),
        });
        for (let next = job; next; next = receiver.take_job()) {
            receiver.finish_job(globalThis.qrbeam_core_api.run_job(second, next));
        }
        const files = new Map();
        for (const t of receiver.status().transfers) {
            assert.ok(t.complete, t.name);
            files.set(t.name, receiver.take_file(t.id));
        }
        assert.ok(Buffer.from(files.get('job.bin')).equals(Buffer.from(content)));
        assert.ok(Buffer.from(files.get('beside.bin')).equals(Buffer.from(beside)));
        assert.throws(() => globalThis.qrbeam_core_api.run_job(second, new ArrayBuffer(7)),
            /not a decode job/);
        receiver.close();
    });

    test('too few frames leave the file incomplete, with the count still needed', async () => {
        const random = generator(11);
        const content = random_bytes(random, 20000);
        const frames = await frames_of('short.bin', content);
        const receiver = open();
        const files = receive(receiver, lossy(random, frames, 0.3));
        assert.equal(files.size, 0);
        const [t] = receiver.status().transfers;
        assert.equal(t.name, 'short.bin');
        assert.equal(t.bytes, 20000);
        assert.equal(t.complete, false);
        assert.ok(t.needed > 0, `needed ${t.needed}`);
        assert.throws(() => receiver.take_file(t.id), /./);
    });

    test('a file above the limit is refused, named, and nothing is kept', async () => {
        const random = generator(13);
        const content = random_bytes(random, 5000);
        const frames = await frames_of('big report.pdf', content);
        const receiver = open(4000);
        assert.equal(receive(receiver, frames).size, 0);
        const status = receiver.status();
        assert.equal(status.refused_total, 1);
        assert.deepEqual(receiver.refused().map((r) => [r.name, r.bytes]), [['big report.pdf', 5000]]);
        assert.match(status.reason, /above the size limit/);
    });

    test('refused headers: the latest 64 are kept, and the status stays small', async () => {
        const content = random_bytes(generator(29), 5000);
        // A header with its layout (the first ones may say the sender is still compressing).
        const header = (await frames_of('refused.bin', content))
            .find((f) => f.kind === 'header' && open(4000).accept(f.bytes) === 'rejected');
        assert.equal(crc32c(header.bytes.subarray(0, -4)), read_u32(header.bytes, header.bytes.length - 4),
            'the frame check recomputed here matches the frame library\'s');
        const receiver = open(4000);
        const refusals = 10000;
        for (let id = 1; id <= refusals; id++) {
            assert.equal(receiver.accept(with_transfer_id(header.bytes, id)), 'rejected');
        }
        // The same header again is the same refusal.
        receiver.accept(with_transfer_id(header.bytes, refusals));
        const status = receiver.status();
        assert.equal(status.refused_total, refusals);
        assert.ok(JSON.stringify(status).length < 1000, 'the per-frame status lists no refusals');
        const kept = receiver.refused().map((r) => r.id);
        assert.deepEqual(kept, Array.from({ length: 64 }, (_, i) => refusals - 63 + i));
    });

    test('a compressed file is decompressed and checked against its hash', async () => {
        const text = new TextEncoder().encode('qrbeam sends files as QR codes. '.repeat(600));
        const frames = await frames_of('compressible.txt', text);
        const raw_frames = Math.ceil(text.length / 572);
        const data_frames = frames.filter((f) => f.kind === 'data').length;
        assert.ok(data_frames < raw_frames / 4, `${data_frames} data frames sent compressed`);
        const files = receive(open(), lossy(generator(19), frames, 0.8));
        assert.ok(Buffer.from(files.get('compressible.txt')).equals(Buffer.from(text)));
    });

    test('a zstd stream that breaks the limits is refused with one line', () => {
        const text = new TextEncoder().encode('every frame costs a twentieth of a second. '.repeat(3000));
        const zstd = (args, input) => new Uint8Array(execFileSync('zstd', ['-q', '-c', ...args], { input }));
        const sound = zstd(['-19'], text);
        // No content size in the header: from a pipe, as a stream.
        const streamed = zstd(['-19', '--no-content-size'], text);
        const concat = (a, b) => Uint8Array.from([...a, ...b]);
        const flipped = Uint8Array.from(sound);
        flipped[Math.floor(flipped.length / 2)] ^= 0x55;
        const receiver = open();
        assert.ok(Buffer.from(receiver.inflate(sound, text.length)).equals(Buffer.from(text)));
        assert.ok(Buffer.from(receiver.inflate(streamed, text.length)).equals(Buffer.from(text)));
        const cases = [
            { what: 'truncated', bytes: sound.subarray(0, sound.length - 9), expected: text.length,
                error: /ends early/ },
            { what: 'data after the frame', bytes: concat(sound, [1, 2, 3]), expected: text.length,
                error: /data after the end of its frame/ },
            { what: 'a second frame after it', bytes: concat(sound, sound), expected: text.length,
                error: /data after the end of its frame/ },
            { what: 'a bomb announcing its size', bytes: sound, expected: 1000,
                error: /gives more than the 1000 bytes announced/ },
            { what: 'a bomb without a size', bytes: streamed, expected: 1000,
                error: /gives more than the 1000 bytes announced/ },
            { what: 'fewer bytes than announced', bytes: streamed, expected: text.length + 1,
                error: new RegExp(`gives ${text.length} bytes, not the ${text.length + 1}`) },
            { what: 'not zstd', bytes: text.subarray(0, 100), expected: 100, error: /not a zstd frame/ },
            { what: 'empty', bytes: new Uint8Array(0), expected: 10, error: /ends early/ },
            { what: 'a window over 8 MiB', bytes: zstd(['--long=24', '--no-content-size'], text),
                expected: text.length, error: /too much memory/ },
            { what: 'a damaged block', bytes: flipped, expected: text.length, error: /zstd stream: / },
        ];
        for (const c of cases) {
            assert.throws(() => receiver.inflate(c.bytes, c.expected), (e) => {
                assert.match(e.message, c.error, c.what);
                assert.ok(!e.message.includes('\n'), c.what);
                return true;
            }, c.what);
        }
    });

    test('a file\'s bytes are reserved once at their size, not grown by doubling', async () => {
        // A tiny stream that announces 48 MiB, in a core of its own: its memory
        // only grows, so its size afterwards shows the most it ever held (a
        // vector grown by doubling holds more than twice the file at its last step).
        const size = 48 << 20;
        const stream = new Uint8Array(execFileSync('zstd', ['-q', '-c', '-19'],
            { input: Buffer.alloc(size), maxBuffer: 1 << 20 }));
        const fresh = await globalThis.create_core({
            wasmBinary: readFileSync(join(core_dir, 'qrbeam-core.wasm')),
        });
        const receiver = globalThis.qrbeam_core_api.open_receiver(fresh, size);
        assert.equal(receiver.inflate(stream, size).length, size);
        const heap = fresh.HEAPU8.buffer.byteLength;
        assert.ok(heap < 1.5 * size, `the core grew to ${heap} bytes for a ${size}-byte file`);
    });

    test('the capture report tells pixels per module and frames mixed', async () => {
        const random = generator(23);
        const content = random_bytes(random, 4000);
        const file = join(work, 'capture.bin');
        const dir = join(work, 'capture.frames');
        write_input(file, content);
        execFileSync(frames_program, ['-s', '5', file, dir]);
        const pictures = readdirSync(dir).sort().map((name) => pgm(readFileSync(join(dir, name))));
        const receiver = open();
        let time_s = 0;
        const data_pictures = [];
        for (const picture of pictures) {
            const { read } = await analyse(receiver, time_s, picture.gray);
            assert.ok(read);
            if (is_data_frame(read.bytes)) {
                data_pictures.push(picture);
            }
            time_s += 1 / 30;
        }
        // Two sender frames mixed half and half, as an exposure across a change,
        // after two frames without a code: out of blend recovery's reach, which
        // would read the mix back from a neighbour read.
        // The last two data frames: a busy frame library shows a header frame
        // again, in place of a data frame its worker has not coded yet.
        const [a, b] = data_pictures.slice(-2).map((p) => p.gray);
        for (let i = 0; i < 2; i++) {
            await analyse(receiver, time_s, { ...a, data: new Uint8Array(a.data.length).fill(255) });
            time_s += 1 / 30;
        }
        const data = a.data.map((v, i) => (v + b.data[i]) >> 1);
        for (let i = 0; i < 4; i++) {
            assert.equal((await analyse(receiver, time_s, { ...a, data })).read, null);
            time_s += 1 / 30;
        }
        // Frames reach the report once blend recovery is done with them.
        receiver.flush_recovery();
        const { capture: lines, advice } = receiver.status();
        assert.equal(lines.length, 2, lines.join('\n'));
        assert.match(lines[0], /^camera 30\.0 frames\/s, sender .*, 5\.0 pixels per module$/);
        const shown = pictures.length + 4;
        const share = (n) => `${((100 * n) / shown).toFixed(1)}%`;
        assert.equal(lines[1], `of ${shown} frames showing a code: ${share(pictures.length)} read, ` +
            `0.0% recovered from a mix, ${share(4)} mixing two sender frames, ` +
            '0.0% blurred or noisy, 0.0% too small, 0.0% unreadable');
        assert.ok(advice && typeof advice.kind === 'string', JSON.stringify(advice));
        // The page's own count of the camera's rate wins over the reports' times.
        receiver.set_camera_fps(60);
        assert.match(receiver.status().capture[0], /^camera 60\.0 frames\/s/);
    });

    test('names are made safe by the desktop receiver\'s rules', async () => {
        const random = generator(17);
        const content = random_bytes(random, 300);
        const frames = await frames_of('tab\there".txt', content);
        const files = receive(open(), frames);
        assert.deepEqual([...files.keys()], ['tab_here".txt']);
    });

    test('the core names where to read: a box around the code\'s place, everywhere when it moves', async () => {
        const random = generator(31);
        const file = join(work, 'region.bin');
        const dir = join(work, 'region.frames');
        write_input(file, random_bytes(random, 3000));
        execFileSync(frames_program, ['-s', '6', file, dir]);
        const symbols = readdirSync(dir).sort().map((name) => pgm(readFileSync(join(dir, name))).gray);
        const [width, height] = [1280, 720];
        // Frame n shows symbol n at `at`, on a gray background.
        const frame_at = (symbol, at) => {
            const data = new Uint8Array(width * height).fill(128);
            for (let y = 0; y < symbol.height; y++) {
                data.set(symbol.data.subarray(y * symbol.width, (y + 1) * symbol.width),
                    (at.y + y) * width + at.x);
            }
            return { width, height, data };
        };
        const receiver = open();
        const places = [{ x: 40, y: 30 }, { x: 1280 - symbols[0].width - 40, y: 720 - symbols[0].height - 20 }];
        const seen = [];
        for (let n = 0; n < 20; n++) {
            const at = places[n < 6 ? 0 : 1];
            const { looks, where } = await analyse(receiver, n / 30, frame_at(symbols[n % symbols.length], at));
            seen.push({ n, looks: looks.map((l) => (l.whole ? 'whole' : `box/${l.scale}`)).join(','),
                near: where !== null && Math.abs(where[0].x - at.x - 6 * 4) < 8 &&
                    Math.abs(where[0].y - at.y - 6 * 4) < 8 });
        }
        const trace = JSON.stringify(seen);
        // Read in every frame, where it is: the first whole; then in a box,
        // halved at 6 pixels a module; moved, the box is empty and the whole
        // frame finds it in that same frame; the whole frame's turn half a
        // second on.
        assert.ok(seen.every((f) => f.near), trace);
        const expected = ['whole', ...Array(5).fill('box/2'), 'box/2,whole', ...Array(8).fill('box/2'), 'whole',
            ...Array(4).fill('box/2')];
        assert.deepEqual(seen.map((f) => f.looks), expected, trace);
        receiver.flush_recovery();
        const lines = receiver.status().capture;
        assert.match(lines[0], /6\.0 pixels per module$/, lines.join('\n'));
    });

    // Recovery in the receiver's own core, or in another instance as the
    // page's recovery worker runs it: each frame crosses as bytes both ways.
    test('a camera frame mixing two sender frames is read beside a neighbour read', async () => {
        const elsewhere = await globalThis.create_core(
            { wasmBinary: readFileSync(join(core_dir, 'qrbeam-core.wasm')) });
        const random = generator(41);
        const file = join(work, 'blend.bin');
        const dir = join(work, 'blend.frames');
        write_input(file, random_bytes(random, 6000));
        execFileSync(frames_program, ['-s', '5', file, dir]);
        const pictures = readdirSync(dir).sort().map((name) => pgm(readFileSync(join(dir, name))));
        const read = async (picture) => {
            const [r] = await readBarcodes(picture.file, { formats: ['QRCode'], maxNumberOfSymbols: 1 });
            return { bytes: r.bytes };
        };
        // The frames in the order shown, each once: a busy frame library
        // shows a header frame again while its worker catches up.
        const shown = [];
        for (const picture of pictures) {
            const { bytes } = await read(picture);
            if (!shown.length || !Buffer.from(bytes).equals(shown.at(-1).bytes)) {
                shown.push({ picture, bytes: Buffer.from(bytes) });
            }
        }
        // The share of the first frame at picture row y, as a camera mixes them:
        // its exposure across the change, or its rolling shutter's tear.
        const cases = [
            { name: 'half and half', share: () => 0.5 },
            { name: 'rolling tear', share: (y) => Math.min(Math.max(1.4 - 2 * y, 0.2), 0.8) },
        ];
        for (const c of cases.flatMap((x) => [x, { ...x, name: `${x.name}, recovered elsewhere`, elsewhere }])) {
            const receiver = globalThis.qrbeam_core_api.open_receiver(core, 1 << 24,
                { recovery_elsewhere: Boolean(c.elsewhere) });
            const recovery = c.elsewhere ? globalThis.qrbeam_core_api.open_recovery(c.elsewhere) : null;
            const report = async (time_s, picture) => {
                const { frame } = await analyse(receiver, time_s, picture);
                assert.equal(frame !== null, recovery !== null, c.name);
                if (recovery) {
                    receiver.settle(recovery.add(frame));
                }
            };
            // Three different data frames in a row (header frames change with
            // the library's pace), the middle one seen only in the mix: the
            // first such mix the decoder cannot read by itself.
            const mix = (older, newer) => {
                const { width, height } = older.gray;
                const data = older.gray.data.map((v, i) => {
                    const share = c.share(Math.floor(i / width) / height);
                    const noise = (random() - 0.5) * 6;
                    const level = share * v + (1 - share) * newer.gray.data[i] + noise;
                    return Math.min(Math.max(Math.round(level), 0), 255);
                });
                return { width, height, data };
            };
            let chosen = null;
            for (let k = 1; !chosen && k + 1 < shown.length; k++) {
                const [before, hidden, after] = shown.slice(k - 1, k + 2);
                if (![before, hidden, after].every((f) => is_data_frame(f.bytes))) {
                    continue;
                }
                const mixed = mix(before.picture, hidden.picture);
                const header = `P5\n${mixed.width} ${mixed.height}\n255\n`;
                const [direct] = await readBarcodes(Buffer.concat([Buffer.from(header), mixed.data]),
                    { formats: ['QRCode'], maxNumberOfSymbols: 1 });
                if (!direct || !Buffer.from(direct.bytes).equals(hidden.bytes)) {
                    chosen = { before, hidden, after, mixed };
                }
            }
            assert.ok(chosen, `${c.name}: the decoder reads every mix by itself`);
            const { before, hidden, after, mixed } = chosen;
            await report(0, before.picture.gray);
            await report(1 / 30, mixed);
            await report(2 / 30, after.picture.gray);
            if (recovery) {
                assert.equal(receiver.recovered().length, 0, `${c.name}: settled before the flush`);
                receiver.settle(recovery.flush());
                assert.throws(() => recovery.add(new ArrayBuffer(5)), /not a camera frame/);
                assert.throws(() => receiver.settle(new ArrayBuffer(5)), /cut short/);
                recovery.close();
            } else {
                receiver.flush_recovery();
            }
            const recovered = receiver.recovered();
            assert.equal(recovered.length, 1, `${c.name}: ${receiver.status().capture.join(" / ")}`);
            assert.deepEqual(recovered[0], Uint8Array.from(hidden.bytes), c.name);
            assert.equal(receiver.accept(recovered[0]), 'new_frame', c.name);
            assert.match(receiver.status().capture[1], /33\.3% recovered from a mix/, c.name);
            assert.equal(receiver.status().counters.recovered, 1, c.name);
            receiver.close();
        }
    });
});
