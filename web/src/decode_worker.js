// SPDX-License-Identifier: MIT
// The page's decode worker: runs the receiver core's block decodes, which
// take up to a few tenths of a second each, so that the frame worker
// (worker.js) never stops looking at the camera for one. It loads its own
// instance of the same WebAssembly core and runs each job posted on the
// port the page gave it: the job's bytes in, the result's bytes out, both
// transferred, never copied by the message. It keeps nothing between jobs.
// A classic worker, so the single-file page can run it from one
// pasted-together source as it does worker.js.
'use strict';

/* global create_core, qrbeam_core_api */
if (typeof create_core === 'undefined') {
    importScripts('qrbeam-core.js', 'core_api.js');
}

let core_ready = null; // the core instance, once loaded
let port = null; // to the frame worker

// Answers every job: {result} when it ran, {job, message} when it could not
// (the frame worker then gives the block's frames up).
async function run(job) {
    try {
        const core = await core_ready;
        const result = qrbeam_core_api.run_job(core, job);
        port.postMessage({ result }, [result]);
    } catch (e) {
        port.postMessage({ job, message: String((e && e.message) || e) }, [job]);
    }
}

// {type: 'start', core: the core's wasm bytes or null, port}.
onmessage = (event) => {
    const message = event.data;
    if (message.type !== 'start') {
        return;
    }
    core_ready = create_core(qrbeam_core_api.module_options(message.core));
    port = message.port;
    port.onmessage = (e) => run(e.data.job);
};
