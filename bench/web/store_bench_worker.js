// SPDX-License-Identifier: MIT
// The storage benchmark's worker (store_bench.py serves it next to the
// page's own files): the page's receiver core and store.js, fed the frames
// of kept-frames.bin as the page's worker feeds decoded codes (accept, then
// keep_frame for each new one).
//   {mode: 'rate', seconds, fps}: frames at fps for seconds; reports the
//     store's time per frame, bytes stored per byte kept and frames lost.
//   {mode: 'seed', share}: frames as fast as they go until the transfer is
//     share percent received, all kept; the page then resumes from them.
'use strict';

/* global create_core, qrbeam_core_api, qrbeam_store */
importScripts('qrbeam-core.js', 'core_api.js', 'store.js');

function frames_of(packed) {
    return qrbeam_store.unpack(new Uint8Array(packed));
}

function share(receiver) {
    const t = receiver.status().transfers[0];
    return t ? (100 * t.seen) / (t.seen + t.needed) : 0;
}

async function indexeddb_bytes() {
    const estimate = await navigator.storage.estimate();
    return (estimate.usageDetails && estimate.usageDetails.indexedDB) || estimate.usage;
}

async function setup() {
    const core = await create_core({ locateFile: (file) => new URL(file, self.location.href).href });
    const receiver = qrbeam_core_api.open_receiver(core, 128 * 1024 * 1024);
    const store = await qrbeam_store.open_store();
    await store.clear();
    store.describe_with(() => new Map(receiver.status().transfers.map((t) => [t.id,
        { name: t.name, bytes: t.bytes, share: (100 * t.seen) / (t.seen + t.needed) }])));
    const frames = frames_of(await (await fetch('kept-frames.bin')).arrayBuffer());
    return { receiver, store, frames };
}

function feed(receiver, store, bytes) {
    if (receiver.accept(bytes) !== 'new_frame') {
        return 0;
    }
    store.keep_frame(receiver.last_transfer_id(), bytes, (bytes[0] & 0x0f) === 1);
    return bytes.length;
}

async function kept_frames() {
    const loaded = await (await qrbeam_store.open_store()).load();
    return loaded.transfers.reduce((n, t) => n + t.frames.length + (t.header ? 1 : 0), 0);
}

async function rate(message) {
    const { receiver, store, frames } = await setup();
    const before = await indexeddb_bytes();
    const count = Math.min(frames.length, Math.round(message.seconds * message.fps));
    const period_ms = 1000 / message.fps;
    const started = performance.now();
    let kept_bytes = 0;
    let accepted = 0;
    let late = 0;
    for (let i = 0; i < count; i++) {
        const due = started + i * period_ms;
        const wait = due - performance.now();
        if (wait > 0) {
            await new Promise((resolve) => setTimeout(resolve, wait));
        } else if (wait < -period_ms) {
            late++;
        }
        const bytes = feed(receiver, store, frames[i]);
        kept_bytes += bytes;
        accepted += bytes > 0 ? 1 : 0;
    }
    await store.flush();
    const batches = Math.ceil(accepted / 32);
    return {
        frames: count, accepted, kept: await kept_frames(), late,
        busy_ms_per_frame: store.counts.busy_ms / accepted,
        commit_ms_per_batch: store.counts.write_ms / Math.max(batches, 1),
        kept_bytes, stored_bytes: (await indexeddb_bytes()) - before,
    };
}

async function seed(message) {
    const { receiver, store, frames } = await setup();
    let accepted = 0;
    let kept_bytes = 0;
    for (let i = 0; i < frames.length && share(receiver) < message.share; i++) {
        const bytes = feed(receiver, store, frames[i]);
        kept_bytes += bytes;
        accepted += bytes > 0 ? 1 : 0;
        if (accepted % 2048 === 0) {
            await store.flush();
        }
    }
    await store.flush();
    return { accepted, kept_bytes, share: share(receiver), stored_bytes: await indexeddb_bytes() };
}

onmessage = async (event) => {
    try {
        const run = event.data.mode === 'rate' ? rate : seed;
        postMessage({ ok: true, result: await run(event.data) });
    } catch (e) {
        postMessage({ ok: false, error: String((e && e.message) || e) });
    }
};
