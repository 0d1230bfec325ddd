// SPDX-License-Identifier: MIT
// The page's decode worker: runs the receiver core's block decodes, which
// take up to a few tenths of a second each, so that the frame worker
// (worker.js) never stops looking at the camera for one. It loads its own
// instance of the same WebAssembly core and serves one call, run(job), over
// the port the page gave it (bridge.js): the job's bytes in, the result's
// bytes out, both transferred, never copied by the message. It keeps nothing
// between jobs. A classic worker, so the single-file page can run it from
// one pasted-together source as it does worker.js.
'use strict';

/* global create_core, qrbeam_bridge, qrbeam_core_api */
if (typeof create_core === 'undefined') {
    importScripts('qrbeam-core.js', 'core_api.js', 'bridge.js');
}

// {type: 'start', wasm: {core: the core's WebAssembly.Module, its bytes or
// null (core_api.js, load_module)}, port}.
onmessage = (event) => {
    const message = event.data;
    if (message.type !== 'start') {
        return;
    }
    const core_ready = qrbeam_core_api.load_module(create_core, message.wasm.core);
    qrbeam_bridge.serve(message.port, {
        // A job's result (an ArrayBuffer for the frame worker's finish_job);
        // throws when the job cannot run.
        run: async (job) => {
            const result = qrbeam_core_api.run_job(await core_ready, job);
            return qrbeam_bridge.transfer(result, [result]);
        },
    });
};
