// SPDX-License-Identifier: MIT
// The page's worker: camera frames in, QR codes decoded with zxing-wasm,
// their raw bytes fed to the receiver core, status and finished files out.
// The core decompresses a compressed file through fzstd.js, loaded here.
// A classic worker (importScripts), so the single-file page can run the
// same code from one pasted-together source. Frames arrive either as
// VideoFrames (only the luma plane is read, or the green channel of an RGB
// frame copied from a <video>), as ImageBitmaps (drawn on an
// OffscreenCanvas) or drawn on a canvas on the page, which reads out the
// parts asked for. Which part of a frame is read is the core's frame
// analysis's call (mostly a box around the code read last, as in
// qrbeam-recv); this worker copies that part out and reads it. It never
// decodes text: the QR code's bytes are the frame.
// Every frame is reported to the core and passed on to blend recovery,
// which reads some mixed frames a few frames later; their bytes are taken
// like a frame read. Recovery runs in the recovery worker
// (recovery_worker.js) over the port the page gives at start, or in this
// worker's core when there is none. A recovery worker that stops answering
// is noticed (its oldest frame overdue), said once, and the page starts a
// new one.
// It also owns what is kept on the device (store.js): each frame the core
// takes as new is queued for storage, finished files go to storage until
// saved (where they hold no memory), and on start what was kept is fed to
// the core again. A file that cannot be kept (no storage, or it is full) is
// handed out in memory while it fits in the page's budget for files held
// there; the page says when it lets one go ('released'). The erasure code's
// block decodes go to the decode worker (decode_worker.js) over the port
// the page gives at start, so no camera frame waits for one. Both helpers
// are called through bridge.js.
'use strict';

/* global ZXingWASM, create_core, qrbeam_bridge, qrbeam_core_api, qrbeam_store */
if (typeof ZXingWASM === 'undefined') {
    importScripts('zxing-reader.js', 'fzstd.js', 'qrbeam-core.js', 'core_api.js',
        'store.js', 'bridge.js');
}

// A whole frame is read with zxing-wasm's own downscaled tries, which find
// a code anywhere at any size; a region already fits the code, and there the
// tries only cost time (bench/web/region_bench.mjs: at 1080p, 6.0 ms a frame
// with them, 4.6 without, against 17.6 for whole frames).
const reader_options = {
    formats: ['QRCode'],
    maxNumberOfSymbols: 1,
    tryInvert: false,
    tryDownscale: true,
    textMode: 'Plain',
};
const region_options = { ...reader_options, tryDownscale: false };

let receiver = null;
let canvas = null;
// Finished files handed out in memory (not kept): id -> bytes. The page may
// hold budget_bytes of them; it says when it lets one go.
let budget_bytes = Infinity;
const in_memory = new Map();
let held_bytes = 0;
const waiting = new Set(); // complete transfers told to wait for room
let refused_total = 0; // refusals already passed on
// The kept data (store.js), or null when the browser offers no storage.
let store = null;
// Set when the store could not keep a file's Blob for a reason other than
// room (private browsing in some browsers): finished files then go to the
// page in memory, and the page was told once.
let files_not_kept = false;
// Bytes the store may write before it refuses as a full browser does (tests).
let room_bytes = Infinity;
const storage_full = 'Storage is full: receiving goes on in memory, and a reload would lose it.';
// New frames the core took, over this life.
let accepted = 0;
// The decode worker's calls (bridge.js); null when there is none (the core
// decodes inline).
let decoder = null;
// The recovery worker's calls (bridge.js); null when there is none or it
// was lost. Whether the core recovers elsewhere is fixed at start.
let recovery = null;
let recovering_elsewhere = false;
// Frames passed to the recovery worker and not yet answered from this many
// on: it is behind, and frames go without their samples, as neighbours
// only, until it catches up (about a quarter of a second of camera frames).
const recovery_queue_max = 8;
// A recovery worker whose oldest frame has waited this long has stopped
// answering (hung, or died without a word; recovering a frame takes
// milliseconds): the page starts a new one, this many times at most.
const recovery_overdue_ms = 5000;
const recovery_restarts_max = 3;
let recovery_restarts = 0;
// What the core made of the payload it was given last (receiver.accept).
let last_result = null;
// When the last frame drawn on the page began with a look at the whole
// frame (performance.now() ms of the page); the core looks at the whole
// frame every half second of camera time (frame_analysis.h), and the page
// reads the whole of the frame due then at once (camera.js, part_to_read).
let whole_look_ms = -Infinity;
const whole_look_period_ms = 500;
// Frame id -> the answer awaited for a part of a frame drawn on the page.
const parts_asked = new Map();
// With ?count=frames: hashes of the data frames the core took or had
// already, finished files' included, for the benchmarks.
let distinct = null;

function post_status() {
    const status = receiver.status();
    // accepted: new frames the core took so far, those behind this status.
    postMessage({ type: 'status', status, accepted, distinct: distinct ? distinct.size : null });
    if (status.refused_total !== refused_total) {
        const fresh = Math.min(status.refused_total - refused_total, 64);
        refused_total = status.refused_total;
        postMessage({ type: 'refused', files: receiver.refused().slice(-fresh) });
    }
}

// A VideoFrame's visible part: box_of(look) copies a look's box out of its
// luma plane, or the green of an RGB frame ({plane, stride}); null for a
// frame in another format.
function video_frame_source(frame) {
    const gray_formats = ['I420', 'I420A', 'I422', 'I444', 'NV12'];
    const rgb_formats = ['RGBA', 'RGBX', 'BGRA', 'BGRX'];
    const is_rgb = rgb_formats.includes(frame.format);
    if (!is_rgb && !gray_formats.includes(frame.format)) {
        return null;
    }
    const visible = frame.visibleRect || { x: 0, y: 0, width: frame.codedWidth, height: frame.codedHeight };
    // Only the box leaves the frame: copyTo takes a rectangle. Boxes start on
    // even pixels; an even width and height keep them inside the chroma
    // planes' sampling, which copyTo requires.
    const box_of = async (look) => {
        const rect = { x: visible.x + look.x, y: visible.y + look.y, width: (look.width + 1) & ~1,
            height: (look.height + 1) & ~1 };
        const buffer = new Uint8Array(frame.allocationSize({ rect }));
        const layout = await frame.copyTo(buffer, { rect });
        return is_rgb ? { plane: green_of(buffer, layout[0], rect), stride: rect.width }
            : { plane: buffer.subarray(layout[0].offset), stride: layout[0].stride };
    };
    return { box_of, width: visible.width & ~1, height: visible.height & ~1 };
}

// The green channel of an RGB picture (4 bytes a pixel, green second in
// every order), packed: gray enough to read a code and sample its modules,
// as the canvas path below reads it.
function green_of(buffer, plane, rect) {
    const gray = new Uint8Array(rect.width * rect.height);
    for (let y = 0; y < rect.height; y++) {
        let i = plane.offset + y * plane.stride + 1;
        const row = y * rect.width;
        for (let x = 0; x < rect.width; x++, i += 4) {
            gray[row + x] = buffer[i];
        }
    }
    return gray;
}

// The same for a frame drawn on a canvas on the page (camera.js,
// canvas_frames), with one box's pixels read out already: a look inside
// that box is copied from them; any other part is asked of the page
// ('part') and read there.
function drawn_source(drawn) {
    const part_of = (pixels, box, look) => {
        const plane = { offset: 4 * ((look.y - box.y) * box.width + look.x - box.x), stride: 4 * box.width };
        return { plane: green_of(pixels.data, plane, look), stride: look.width };
    };
    const ask = (look) => new Promise((resolve, reject) => {
        parts_asked.set(drawn.id, ({ pixels, error }) => (pixels ? resolve(part_of(pixels, look, look))
            : reject(new Error(`cannot read the camera's picture: ${error}`))));
        postMessage({ type: 'part', id: drawn.id, x: look.x, y: look.y, width: look.width,
            height: look.height });
    });
    const box = drawn.box;
    const box_of = async (look) => (look.x >= box.x && look.y >= box.y &&
        look.x + look.width <= box.x + box.width && look.y + look.height <= box.y + box.height
        ? part_of(drawn.pixels, box, look) : ask(look));
    return { box_of, width: drawn.width & ~1, height: drawn.height & ~1 };
}

// The same for an ImageBitmap: the browser draws the box on a canvas, and
// green stands in for gray.
function canvas_source(source, width, height) {
    const box_of = async (look) => ({
        plane: green_of(draw_box(source, look).data, { offset: 0, stride: 4 * look.width }, look),
        stride: look.width,
    });
    return { box_of, width: width & ~1, height: height & ~1 };
}

// A look's box of source as RGBA ImageData. The canvas only grows: a box's
// size changes a little with every frame.
function draw_box(source, look) {
    if (!canvas || canvas.width < look.width || canvas.height < look.height) {
        canvas = new OffscreenCanvas(Math.max(look.width, canvas ? canvas.width : 0),
            Math.max(look.height, canvas ? canvas.height : 0));
    }
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(source, look.x, look.y, look.width, look.height, 0, 0, look.width, look.height);
    return context.getImageData(0, 0, look.width, look.height);
}

// Reads one frame where the core's analysis says, look after look, feeding
// what it reads to the core; the analysed frame goes on to blend recovery.
// Returns what the page draws: whether a QR code was read, its corners in
// the frame's pixels, and whether it was a sender frame not seen before;
// and what the page says: the code the core took last (code_read).
// look and box: the frame's first look and its box, already copied out.
async function decode(frame, look, box) {
    let found = false;
    let fresh = false;
    let where = null;
    let code = null;
    for (;;) {
        const image = receiver.look_image(look, box.plane, box.stride);
        const results = await ZXingWASM.readBarcodes(image, look.whole ? reader_options : region_options);
        let read = null;
        for (const r of results) {
            if (!r.isValid || !r.bytes || r.bytes.length === 0) {
                continue;
            }
            read = r;
            fresh = take_payload(r.bytes) || fresh;
            code = code_read(r.bytes) || code;
        }
        const p = read && read.position;
        const step = receiver.take_look(read ? read.bytes : null,
            p ? [p.topLeft, p.topRight, p.bottomRight, p.bottomLeft] : null,
            { with_samples: recovery !== null && recovery.pending() < recovery_queue_max });
        found = found || read !== null;
        where = step.where || where;
        if (!step.next) {
            if (step.frame && recovery) {
                pass_to_recovery(step.frame);
            }
            break;
        }
        look = step.next;
        box = await frame.box_of(look);
    }
    take_recovered();
    return { found, where, fresh, code };
}

// What the page needs of a code the core took, new or not: {id (its
// transfer), header (a header frame), key (a hash, to tell frames apart)};
// null for bytes it refused.
function code_read(bytes) {
    const id = receiver.last_transfer_id();
    return last_result === 'new_frame' || last_result === 'duplicate'
        ? { id, header: is_header_frame(bytes), key: fnv1a(bytes) } : null;
}

// Feeds one QR payload to the core; true when it was a frame not seen before.
function take_payload(bytes) {
    const result = receiver.accept(bytes);
    last_result = result;
    if (distinct && result !== 'malformed' && result !== 'rejected' && !is_header_frame(bytes)) {
        distinct.add(fnv1a(bytes));
    }
    if (result !== 'new_frame') {
        return false;
    }
    accepted++;
    keep(bytes, receiver.last_transfer_id());
    pass_decode_jobs();
    hand_out_finished();
    return true;
}

// A 32-bit hash of bytes (FNV-1a).
function fnv1a(bytes) {
    let h = 0x811c9dc5;
    for (const b of bytes) {
        h = Math.imul(h ^ b, 0x01000193);
    }
    return h >>> 0;
}

// What blend recovery read out of mixed frames goes the way of a frame read.
function take_recovered() {
    for (const bytes of receiver.recovered()) {
        take_payload(bytes);
    }
}

// The kind byte's low nibble: 1 for a header frame.
function is_header_frame(bytes) {
    return (bytes[0] & 0x0f) === 1;
}

// Percent of a transfer received, as the page shows it.
function share_of(t) {
    return t.seen + t.needed > 0 ? (100 * t.seen) / (t.seen + t.needed) : 0;
}

// Queues a frame the core took as new for storage (written a moment later).
// The store keeps a header frame as the transfer's header and among its
// frames, counted once, so its written count matches frames taken.
function keep(bytes, transfer_id) {
    if (store && transfer_id >= 0) {
        store.keep_frame(transfer_id, bytes, is_header_frame(bytes));
    }
}

// What the store records of transfers when it writes a batch: id ->
// {name, bytes, share}, name null while the header is unknown.
function describe_transfers() {
    const described = new Map();
    for (const t of receiver.status().transfers) {
        described.set(t.id, t.header
            ? { name: t.name, bytes: t.bytes, share: share_of(t) }
            : { name: null, bytes: 0, share: 0 });
    }
    return described;
}

function hand_out_finished() {
    for (const t of receiver.status().transfers) {
        if (!t.complete) {
            continue;
        }
        // Kept files go to storage; a file held in memory needs room.
        const to_storage = store !== null && !store.is_full() && !files_not_kept;
        if (!to_storage && held_bytes + t.bytes > budget_bytes) {
            if (!waiting.has(t.id)) {
                waiting.add(t.id);
                postMessage({ type: 'file_waiting', id: t.id, name: t.name, bytes: t.bytes,
                    budget_bytes, held_bytes });
            }
            continue;
        }
        waiting.delete(t.id);
        let blob;
        try {
            // Straight from the core's memory into a Blob: one copy.
            blob = receiver.take_file(t.id, (view) => new Blob([view]));
        } catch (e) {
            postMessage({ type: 'file_failed', id: t.id, name: t.name, message: e.message });
            if (store) {
                store.drop_transfer(t.id).catch(report_error);
            }
            continue;
        }
        if (to_storage) {
            hand_out_kept(t.id, t.name, blob);
        } else {
            hand_out_in_memory(t.id, t.name, blob);
        }
    }
}

// The page gets a Blob in memory, counted against its budget. What was kept
// of the transfer goes (storage may be full, but a delete needs no room), or
// a reload would resume, and deliver again, a file already handed out.
function hand_out_in_memory(id, name, blob) {
    if (store) {
        store.drop_transfer(id).catch(report_error);
    }
    in_memory.set(id, blob.size);
    held_bytes += blob.size;
    postMessage({ type: 'file', id, name, kept: false, blob });
}

// Keeps a finished file and hands the page the kept Blob (read back from
// storage, so it lives on disk). When storage turns out to have no room, or
// cannot keep a Blob at all, the file goes to the page in memory after all,
// and may take it past its budget by that one file.
async function hand_out_kept(id, name, blob) {
    let kept = null;
    try {
        kept = await store.finish(id, name, blob);
    } catch (e) {
        if (e && e.name === 'QuotaExceededError') {
            report_error(e);
        } else if (!files_not_kept) {
            files_not_kept = true;
            note('This browser does not let the page keep received files (as in private ' +
                'browsing): they are held in memory until saved, and a reload would lose them.', true);
        }
    }
    if (kept) {
        postMessage({ type: 'file', id, name, kept: true, blob: kept });
    } else {
        hand_out_in_memory(id, name, blob);
    }
}

// The page let go of a file it held in memory: a waiting file may follow.
function release(id) {
    if (in_memory.has(id)) {
        held_bytes -= in_memory.get(id);
        in_memory.delete(id);
        hand_out_finished();
        post_status();
    }
}

// A line for the page; about_id: the transfer it is about, whose file
// takes it away when it arrives, or null.
function note(text, is_error = false, about_id = null) {
    postMessage({ type: 'note', text, is_error, about_id });
}

function report_error(e) {
    postMessage({ type: 'error', message: String((e && e.message) || e) });
}

// Opens the store and feeds what it kept to the core: each transfer's header
// first, then its frames; finished files go to the page. The core checks
// every kept frame as it does a camera's.
async function open_kept() {
    if (!await open_store()) {
        return;
    }
    let kept;
    try {
        kept = await store.load();
    } catch (e) {
        store.close();
        store = null;
        note(`What was kept on this device could not be read (${(e && e.message) || e}); ` +
            'receiving goes on in memory. Clear, under Details, starts storage afresh.', true);
        return;
    }
    store.notes.forEach((text) => note(text));
    for (const file of kept.files) {
        receiver.mark_finished(file.id);
        postMessage({ type: 'file', id: file.id, name: file.name, kept: true, blob: file.blob });
    }
    for (const t of kept.transfers) {
        resume_transfer(t);
    }
    pass_decode_jobs();
    hand_out_finished();
}

// Opens the store (setting store) and hooks it to this worker; false, with
// a line for the user, when the browser keeps nothing for this page.
async function open_store() {
    try {
        store = await qrbeam_store.open_store(undefined, room_bytes);
    } catch (e) {
        note(e && e.name === 'QuotaExceededError' ? storage_full
            : `Nothing can be kept on this device (${(e && e.message) || e}); receiving goes on in memory.`,
        true);
        return false;
    }
    store.on_full(() => note(storage_full, true));
    store.on_error(report_error);
    store.describe_with(describe_transfers);
    store.on_written(() => postMessage({ type: 'kept', written: store.counts.written }));
    return true;
}

// Forgets everything kept. When the store cannot clear itself, or could not
// be opened at all, the database is deleted and storage starts afresh.
async function clear_kept() {
    const cleared = 'Everything kept on this device was cleared.';
    if (store) {
        try {
            await store.clear();
            note(cleared);
            return;
        } catch (e) {
            store.close();
            store = null;
        }
    }
    try {
        await qrbeam_store.delete_all();
    } catch (e) {
        note(`What was kept on this device could not be cleared (${(e && e.message) || e}).`, true);
        return;
    }
    note(cleared);
    await open_store();
}

// Feeds one kept transfer to the core, with a line for the user. One whose
// frames the core took none of (kept by a page of an older frame format, or
// all damaged) is dropped with one line, not one per frame.
function resume_transfer(kept) {
    let damaged = 0;
    for (const bytes of kept.header ? [kept.header, ...kept.frames] : kept.frames) {
        if (receiver.accept(bytes) === 'malformed') {
            damaged++;
        }
    }
    const t = receiver.status().transfers.find((x) => x.id === kept.id);
    if (!t && damaged > 0) {
        note(`${kept.name === 'a file' ? 'A file' : kept.name}: what was kept of it could not be ` +
            'read and was dropped; it is received again.');
        store.drop_transfer(kept.id).catch(report_error);
        return;
    }
    const kept_name = t && t.header ? t.name : kept.name;
    const name = kept_name === 'a file' ? 'A file' : kept_name;
    if (t && t.header) {
        note(`${name}: resumed at ${Math.floor(share_of(t))}%`, false, t.id);
    } else if (t) {
        // Without its header (never read, or damaged in storage) its share is
        // unknown: its codes wait for the next header frame the camera reads.
        note(`${name}: ${t.seen} code${t.seen === 1 ? '' : 's'} kept, waiting for its name.`);
    }
    if (damaged > 0) {
        note(`${name}: ${damaged} kept frame${damaged > 1 ? 's' : ''} failed ${damaged > 1 ? 'their' : 'its'} ` +
            'check and will be received again.');
    }
}

async function start(message) {
    const wasm = message.wasm || {};
    const [, core] = await Promise.all([
        qrbeam_core_api.load_module(
            (overrides) => ZXingWASM.prepareZXingModule({ overrides, fireImmediately: true }), wasm.zxing),
        qrbeam_core_api.load_module(create_core, wasm.core),
    ]);
    decoder = message.decode_port ? qrbeam_bridge.connect(message.decode_port) : null;
    recovery = message.recovery_port ? qrbeam_bridge.connect(message.recovery_port) : null;
    recovering_elsewhere = recovery !== null;
    receiver = qrbeam_core_api.open_receiver(core, message.max_file_bytes,
        { decode_as_jobs: decoder !== null, recovery_elsewhere: recovering_elsewhere });
    budget_bytes = message.budget_bytes || Infinity;
    room_bytes = message.room_bytes ?? Infinity;
    distinct = message.count_frames ? new Set() : null;
    await open_kept();
    postMessage({ type: 'ready' });
    post_status();
}

// Passes the blocks that wait for their decoding to the decode worker, each
// job's buffer transferred.
function pass_decode_jobs() {
    for (let job = decoder && receiver.take_job(); job; job = receiver.take_job()) {
        // The job's first words name its block, should it not run.
        const head = job.slice(0, 20);
        decoder.call('run', [job], [job]).then(
            (result) => finish_decode(result, true),
            (e) => {
                report_error(e);
                finish_decode(head, false);
            });
    }
}

// A job back from the decode worker: its result, or when it could not run
// the job's first words (its block's frames then come again).
function finish_decode(bytes, ran) {
    try {
        receiver.finish_job(bytes, ran);
        pass_decode_jobs();
        hand_out_finished();
        post_status();
    } catch (e) {
        report_error(e);
    }
}

// Hands a camera frame to the recovery worker, unless it has stopped
// answering.
function pass_to_recovery(frame) {
    if (recovery.waited_ms() > recovery_overdue_ms) {
        recovery_stalled();
        return;
    }
    const called = recovery;
    called.call('add', [frame], [frame]).then(settle, (e) => recovery_failed(called, e));
}

// Frames the recovery worker settled (an ArrayBuffer) for the capture
// report, with what it read from their mixes.
function settle(settled) {
    try {
        receiver.settle(settled);
        take_recovered();
    } catch (e) {
        report_error(e);
    }
}

// The recovery worker could not take a frame: reading goes on without
// recovery, and the page is told once. Calls of a worker already given up
// end here too, and say nothing.
function recovery_failed(called, e) {
    if (called !== recovery) {
        return;
    }
    called.close('recovery stopped');
    recovery = null;
    report_error(`mixed frames are no longer recovered (${(e && e.message) || e})`);
}

// The recovery worker stopped answering: the frames it holds are given up,
// the page is told once and starts a new one ('recovery_stalled'), which
// comes back as 'recovery_port'; after a few, reading goes on without.
function recovery_stalled() {
    recovery.close('the recovery worker stopped answering');
    recovery = null;
    const again = recovery_restarts < recovery_restarts_max;
    if (recovery_restarts === 0) {
        note('Frames mixing two codes were not read for a while: the part of the page that ' +
            'reads them stopped answering, and was started again.', true);
    } else if (!again) {
        note('Frames mixing two codes are no longer read: the part of the page that reads ' +
            'them keeps stopping.', true);
    }
    recovery_restarts++;
    if (again) {
        postMessage({ type: 'recovery_stalled' });
    }
}

// The camera stopped: no later frame will help a mixed one.
function flush_recovery() {
    if (!recovering_elsewhere) {
        receiver.flush_recovery();
        take_recovered();
        post_status();
    } else if (recovery) {
        const called = recovery;
        called.call('flush').then((settled) => {
            settle(settled);
            post_status();
        }, (e) => recovery_failed(called, e));
    }
}

// What the page asks of the store: 'saved', 'dismiss' (a file's id), 'clear',
// 'flush' (the camera stopped: Stop, lost, or the page hidden).
function handle_store_message(message) {
    if (message.type === 'clear') {
        return clear_kept();
    }
    if (!store) {
        return Promise.resolve();
    }
    switch (message.type) {
        case 'saved':
            return store.mark_saved(message.id);
        case 'dismiss':
            return store.dismiss(message.id);
        case 'flush':
            return store.flush();
    }
    return Promise.resolve();
}

// What a frame message holds, as a source of boxes (video_frame_source and
// the like).
function source_of(message) {
    const source = message.frame || message.bitmap;
    return message.drawn ? drawn_source(message.drawn)
        : (message.frame && video_frame_source(source)) ||
        canvas_source(source, source.displayWidth || source.width,
            source.displayHeight || source.height);
}

// Always answers with 'decoded', so the page knows a frame slot is free,
// with the time the frame took here (busy_ms, for the benchmark).
async function handle_frame(message) {
    const started = performance.now();
    const source = message.frame || message.bitmap;
    let found = false;
    let drawn = {};
    // For a copy of the page's <video>: how it was copied and what reading
    // its part cost here, so the page can pick the cheapest way (camera.js);
    // while it is still trying them, a way this browser cannot read here
    // costs Infinity and shows no error.
    let cost = {};
    let first_box = null;
    try {
        if (receiver) {
            // A VideoFrame from the camera carries the camera's time; a copy,
            // when it was taken.
            const time_s = message.frame && !message.way ? source.timestamp / 1e6
                : message.time_ms / 1000;
            receiver.set_camera_fps(message.camera_fps || 0);
            const frame = source_of(message);
            const look = receiver.begin_frame(time_s, frame.width, frame.height);
            if (!look.whole) {
                first_box = { x: look.x, y: look.y, width: look.width, height: look.height };
            } else if (message.drawn) {
                whole_look_ms = message.time_ms;
            }
            let box;
            try {
                box = await frame.box_of(look);
            } catch (e) {
                if (!message.trying) {
                    throw e;
                }
                cost = { way: message.way, copy_ms: message.copy_ms, extract_ms: Infinity };
                return;
            }
            if (message.way) {
                cost = { way: message.way, copy_ms: message.copy_ms,
                    extract_ms: performance.now() - started };
            }
            const result = await decode(frame, look, box);
            found = result.found;
            drawn = { where: result.where, fresh: result.fresh, width: frame.width,
                height: frame.height, code: result.code };
        }
    } finally {
        source?.close();
        // A frame drawn on the page: its canvas is free for another frame,
        // whose box read at once is this frame's first.
        const done = message.drawn ? { drawn_id: message.drawn.id, hint: first_box &&
            { ...first_box, whole_at_ms: whole_look_ms + whole_look_period_ms } } : {};
        postMessage({ type: 'decoded', found, busy_ms: performance.now() - started, ...drawn,
            ...cost, ...done });
    }
    if (receiver) {
        post_status();
    }
}

onmessage = async (event) => {
    const message = event.data;
    try {
        if (message.type === 'start') {
            await start(message);
        } else if (message.type === 'frame') {
            await handle_frame(message);
        } else if (message.type === 'part') {
            const answer = parts_asked.get(message.id);
            parts_asked.delete(message.id);
            answer?.(message);
        } else if (message.type === 'released') {
            release(message.id);
        } else if (message.type === 'recovery_port') {
            // A new recovery worker, for one that stopped answering.
            recovery = qrbeam_bridge.connect(message.port);
        } else {
            if (message.type === 'flush' && receiver) {
                flush_recovery();
            }
            await handle_store_message(message);
        }
    } catch (e) {
        report_error(e);
    }
};
