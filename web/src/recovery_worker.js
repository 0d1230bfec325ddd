// SPDX-License-Identifier: MIT
// The page's recovery worker: blend recovery, which reads sender frames out
// of camera frames that mix two of them, beside the frame worker
// (worker.js) rather than in it, where it took most of each frame's time.
// It loads its own instance of the WebAssembly core. Each camera frame the
// frame worker looked at arrives as bytes on the port the page gave it, its
// samples left out when this worker is behind; each answer carries the
// frames recovery is done with, and what it read from their mixes, back.
// A classic worker, so the single-file page can run it from one
// pasted-together source as it does worker.js.
'use strict';

/* global create_core, qrbeam_core_api */
if (typeof create_core === 'undefined') {
    importScripts('qrbeam-core.js', 'core_api.js');
}

let recovery_ready = null; // the recovery, once the core is loaded
let port = null; // to the frame worker

// Answers every message, in order: {settled} (an ArrayBuffer of frames,
// maybe none) for {frame} or {flush: true}, with flushed set for a flush;
// {settled: null, message} when it could not.
async function run(message) {
    const flushed = Boolean(message.flush);
    try {
        const recovery = await recovery_ready;
        const settled = flushed ? recovery.flush() : recovery.add(message.frame);
        port.postMessage({ settled, flushed }, [settled]);
    } catch (e) {
        port.postMessage({ settled: null, flushed, message: String((e && e.message) || e) });
    }
}

// {type: 'start', core: the core's wasm bytes or null, port}.
onmessage = (event) => {
    const message = event.data;
    if (message.type !== 'start') {
        return;
    }
    recovery_ready = create_core(qrbeam_core_api.module_options(message.core))
        .then((core) => qrbeam_core_api.open_recovery(core));
    port = message.port;
    port.onmessage = (e) => run(e.data);
};
