// SPDX-License-Identifier: MIT
// The page's entry: checks what the browser offers, starts the worker (at
// once: it resumes what was kept on the device and lists kept files), opens
// the camera on Start and stops it while the page is hidden, keeps at most
// two frames in flight to the worker (dropping the rest), keeps the screen
// awake, asks before leaving while a received file is unsaved, and turns the
// worker's messages into what view.js shows. Registers the service worker
// that makes the page work offline.
import { camera_error_text, open_camera, pump_frames } from './camera.js';
import {
    add_file, add_note, describe_too_large, format_size, remove_files, show_capture, show_rate,
    show_status, show_storage, show_transfers,
} from './view.js';

const query = new URLSearchParams(location.search);
// Largest file this page takes; the core holds up to about twice this much.
// "?limit=BYTES" lowers it (for tests).
const max_file_bytes = Math.min(128 * 1024 * 1024, Number(query.get('limit')) || Infinity);
const max_frames_in_flight = 2;
// "?frames=bitmap" takes the path of browsers without VideoFrames (for tests).
const bitmaps_only = query.get('frames') === 'bitmap';

// Camera frames read, passed through the decoder, and found to hold a code;
// new frames the core took and frames written to storage; the benchmark
// (web/test/page_driver.py --seconds) and the tests read them as
// window.qrbeam_stats.
const counts = {
    read: 0, processed: 0, decoded: 0, ready_ms: null, first_decoded_ms: null, accepted: 0, kept: 0,
};
window.qrbeam_stats = counts;
const finished = new Set();
// Finished files not yet saved or dismissed.
const unsaved = new Set();
const refused_shown = new Set();
let in_flight = 0;
// The camera's frame rate over the last second (the worker sees fewer).
let camera_fps = 0;
let wake_lock = null;
// When Start was last pressed (the first decoded frame counts from it; the
// worker's readiness counts from the page's load).
let started_at = 0;
let worker = null;
let worker_ready = false;
// The camera while it runs, else null.
let stream = null;
let storage_shown_at = -Infinity;

function missing_features() {
    const missing = [];
    if (typeof WebAssembly !== 'object') {
        missing.push('WebAssembly');
    }
    if (typeof Worker !== 'function') {
        missing.push('workers');
    }
    if (typeof OffscreenCanvas !== 'function' && typeof MediaStreamTrackProcessor !== 'function') {
        missing.push('OffscreenCanvas');
    }
    return missing;
}

// In the single-file page the worker's code and the wasm binaries are
// inlined (base64): the worker starts from a blob and gets the binaries by
// message, since a page opened from a file can fetch nothing.
function inlined(id) {
    const element = document.getElementById(id);
    return element ? element.textContent : null;
}

function base64_bytes(text) {
    const binary = atob(text.trim());
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) {
        bytes[i] = binary.charCodeAt(i);
    }
    return bytes.buffer;
}

function start_worker() {
    const source = inlined('qrbeam-worker-source');
    if (source === null) {
        return { worker: new Worker('worker.js'), wasm: null };
    }
    const url = URL.createObjectURL(new Blob([base64_bytes(source)], { type: 'text/javascript' }));
    const wasm = {
        zxing: base64_bytes(inlined('qrbeam-zxing-wasm')),
        core: base64_bytes(inlined('qrbeam-core-wasm')),
    };
    return { worker: new Worker(url), wasm };
}

// While the camera runs (the browser releases the lock when the page hides).
async function keep_screen_awake() {
    if (!('wakeLock' in navigator) || document.visibilityState !== 'visible' || !stream) {
        return;
    }
    try {
        wake_lock = await navigator.wakeLock.request('screen');
    } catch {
        wake_lock = null; // refused (battery saver, say): receiving still works
    }
}

function on_status(status) {
    show_transfers(status.transfers, finished);
    show_capture(status.capture);
    for (const file of status.refused) {
        if (!refused_shown.has(file.id)) {
            refused_shown.add(file.id);
            show_status(describe_too_large(file, max_file_bytes), true);
        }
    }
}

// A finished file: {id, name, blob, kept}. A kept file's Blob is read back
// from the device's storage, so it holds no memory; one not kept (no room,
// no storage) is in memory.
function on_file(message) {
    if (finished.has(message.id)) {
        return;
    }
    finished.add(message.id);
    // Kept or only in memory (no room), it is lost to a reload until saved.
    unsaved.add(message.id);
    const forget = (type) => {
        if (unsaved.delete(message.id)) {
            worker.postMessage({ type, id: message.id });
        }
    };
    add_file(message.name, message.blob, () => forget('saved'), () => forget('dismiss'));
    if (stream) {
        show_status(`Received '${message.name}'. More files keep coming.`);
    }
    show_storage_use();
}

// The storage line: the space this page's data takes on the device.
async function show_storage_use() {
    if (!navigator.storage || !navigator.storage.estimate) {
        return;
    }
    storage_shown_at = performance.now();
    const { usage, quota } = await navigator.storage.estimate();
    const persisted = navigator.storage.persisted && await navigator.storage.persisted();
    show_storage(`Kept on this device: ${format_size(usage)} of ${format_size(quota)}` +
        (persisted ? '.' : ' (the browser may clear it when space runs low).'));
}

function on_worker_message(event) {
    const message = event.data;
    switch (message.type) {
        case 'ready':
            worker_ready = true;
            counts.ready_ms = Math.round(performance.now());
            if (stream) {
                show_status('Receiving: point the camera at the codes.');
            }
            show_storage_use();
            break;
        case 'note':
            add_note(message.text, message.is_error);
            break;
        case 'kept':
            counts.kept = message.written;
            counts.accepted = message.accepted;
            if (performance.now() - storage_shown_at > 2000) {
                show_storage_use();
            }
            break;
        case 'status':
            on_status(message.status);
            break;
        case 'decoded':
            in_flight--;
            counts.processed++;
            if (message.found) {
                counts.decoded++;
                if (counts.first_decoded_ms === null) {
                    counts.first_decoded_ms = Math.round(performance.now() - started_at);
                }
            }
            break;
        case 'file':
            on_file(message);
            break;
        case 'file_failed':
            show_status(`'${message.name}' could not be rebuilt: ${message.message}`, true);
            break;
        case 'error':
            show_status(`Error: ${message.message}`, true);
            break;
    }
}

function report_rates() {
    let last = { ...counts, at: performance.now() };
    setInterval(() => {
        const now = performance.now();
        const seconds = (now - last.at) / 1000;
        camera_fps = (counts.read - last.read) / seconds;
        show_rate(camera_fps, (counts.decoded - last.decoded) / seconds);
        last = { ...counts, at: now };
    }, 1000);
}

function open_worker() {
    const started = start_worker();
    worker = started.worker;
    worker.onmessage = on_worker_message;
    worker.onerror = (event) => show_status(`Error in the decoder: ${event.message}`, true);
    worker.postMessage({ type: 'start', wasm: started.wasm, max_file_bytes });
}

function take_frame(frame) {
    counts.read++;
    if (in_flight >= max_frames_in_flight) {
        return false;
    }
    in_flight++;
    const item = frame.frame || frame.bitmap;
    worker.postMessage({ type: 'frame', ...frame, time_ms: performance.now(), camera_fps }, [item]);
    return true;
}

async function start() {
    const button = document.getElementById('start');
    button.disabled = true;
    started_at = performance.now();
    if (navigator.storage && navigator.storage.persist) {
        navigator.storage.persist().then(show_storage_use, () => {});
    }
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
        show_status(window.isSecureContext
            ? 'This browser cannot use a camera from a web page.'
            : 'The camera needs a secure page: open this page over https (or on localhost).', true);
        button.disabled = false;
        return;
    }
    let opened;
    try {
        opened = await open_camera();
    } catch (error) {
        show_status(camera_error_text(error), true);
        button.disabled = false;
        return;
    }
    stream = opened;
    show_status(worker_ready ? 'Receiving: point the camera at the codes.' : 'Loading the decoder...');
    await keep_screen_awake();
    pump_frames(opened, document.getElementById('preview'), take_frame, bitmaps_only)
        .catch((error) => show_status(`The camera stopped: ${error.message}`, true));
}

// The page was hidden (a call, the screen locked, another app): the camera
// stops, what arrived is written, and Start takes up again on return.
function pause_when_hidden() {
    if (document.visibilityState !== 'hidden' || !stream) {
        return;
    }
    for (const track of stream.getTracks()) {
        track.stop();
    }
    stream = null;
    const video = document.getElementById('preview');
    video.srcObject = null;
    video.classList.remove('live');
    worker.postMessage({ type: 'flush' });
    show_status('Paused while the page was hidden: press Start to go on receiving.');
    document.getElementById('start').disabled = false;
}

function clear_kept() {
    if (unsaved.size > 0 && !confirm('Clear also removes the received files not yet saved. Clear?')) {
        return;
    }
    worker.postMessage({ type: 'clear' });
    unsaved.clear();
    remove_files();
    show_storage_use();
}

function warn_before_leaving(event) {
    if (unsaved.size > 0) {
        event.preventDefault();
        event.returnValue = '';
    }
}

function main() {
    const missing = missing_features();
    if (missing.length > 0) {
        show_status(`This browser is too old for this page (it lacks ${missing.join(', ')}). ` +
            'Use a current Chrome, Safari, Firefox or Edge.', true);
        document.getElementById('start').disabled = true;
        return;
    }
    document.getElementById('start').addEventListener('click', start);
    document.getElementById('clear').addEventListener('click', clear_kept);
    document.addEventListener('visibilitychange', pause_when_hidden);
    document.addEventListener('visibilitychange', keep_screen_awake);
    window.addEventListener('beforeunload', warn_before_leaving);
    open_worker();
    report_rates();
    if ('serviceWorker' in navigator && location.protocol !== 'file:') {
        navigator.serviceWorker.register('sw.js').catch(() => {});
    }
}

main();
