// SPDX-License-Identifier: MIT
// The page's recovery worker: blend recovery, which reads sender frames out
// of camera frames that mix two of them, beside the frame worker
// (worker.js) rather than in it, where it took most of each frame's time.
// It loads its own instance of the WebAssembly core and serves two calls
// over the port the page gave it (bridge.js): add(frame), a camera frame the
// frame worker looked at, as bytes, its samples left out when this worker is
// behind; and flush(), when the camera stopped. Each answers with the frames
// recovery is done with, and what it read from their mixes, as bytes. A
// classic worker, so the single-file page can run it from one
// pasted-together source as it does worker.js.
'use strict';

/* global create_core, qrbeam_bridge, qrbeam_core_api */
if (typeof create_core === 'undefined') {
    importScripts('qrbeam-core.js', 'core_api.js', 'bridge.js');
}

// {type: 'start', wasm: {core: the core's WebAssembly.Module, its bytes or
// null (core_api.js, load_module)}, port, mute_after}:
// with mute_after (for tests), the worker stops answering after that many
// frames, as a worker that hangs or dies would.
onmessage = (event) => {
    const message = event.data;
    if (message.type !== 'start') {
        return;
    }
    const recovery_ready = qrbeam_core_api.load_module(create_core, message.wasm.core)
        .then((core) => qrbeam_core_api.open_recovery(core));
    let frames_left = message.mute_after || Infinity;
    const settled = (bytes) => qrbeam_bridge.transfer(bytes, [bytes]);
    qrbeam_bridge.serve(message.port, {
        add: async (frame) => {
            if (--frames_left < 0) {
                return new Promise(() => {});
            }
            return settled((await recovery_ready).add(frame));
        },
        flush: async () => settled((await recovery_ready).flush()),
    });
};
