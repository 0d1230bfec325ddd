// SPDX-License-Identifier: MIT
// The page's entry: checks what the browser offers, starts the worker at
// once (it resumes what was kept on the device and lists kept files) and
// keeps it across Stop and Start so nothing received is lost, opens the
// camera on Start and closes it on Stop, when the camera is lost or while
// the page is hidden, keeps at most two frames in flight to the worker
// (dropping the rest), keeps the screen awake while the camera is on, asks
// before leaving while a received file is unsaved, and turns the worker's
// messages into what view.js, files.js and overlay.js show. The time left
// comes from estimate.js; when done.js finds receiving over, the camera goes
// off as on Stop and the status says all files are received. The workers'
// WebAssembly is fetched and compiled once, here (wasm_files.js). Registers
// the service worker that makes the page work offline, once the decoder is
// ready, so its caching of every file does not slow the first load.
import { camera_error_text, open_camera, pump_frames, stop_camera, watch_camera } from './camera.js';
import { hide_camera_controls, init_camera_controls, show_camera_controls } from './camera_controls.js';
import {
    add_file, add_problem, on_file_events, remove_files, remove_problem, save_all, share_all,
} from './files.js';
import { is_done, new_watch, note_code, note_new } from './done.js';
import { new_estimate, new_rate, note_gained, update_estimate } from './estimate.js';
import { clear_outline, draw_outline } from './overlay.js';
import {
    add_note, advice_status, again_text, describe_too_large, format_size, go_on_text, is_phone_busy,
    page_advice, receiving_text, remove_notes_about, show_capture, show_rate, show_status, show_storage,
    show_transfers,
} from './view.js';
import { load_wasm, wasm_for_worker } from './wasm_files.js';

const query = new URLSearchParams(location.search);
// Largest file this page takes; the core holds up to about twice this much.
// "?limit=BYTES" lowers it (for tests).
const max_file_bytes = Math.min(128 * 1024 * 1024, Number(query.get('limit')) || Infinity);
// Finished files held in memory at once (those not kept on the device),
// until saved or dismissed; a file that does not fit waits in the core.
// "?budget=BYTES" lowers it (for tests).
const budget_bytes = Math.min(256 * 1024 * 1024, Number(query.get('budget')) || Infinity);
// "?room=BYTES": what the page keeps on the device is refused past this many
// bytes written, as a full device refuses it (for tests).
const room_bytes = query.has('room') ? Number(query.get('room')) : Infinity;
const max_frames_in_flight = 2;
// "?count=frames" has the worker count the distinct data frames it read,
// even of files already finished (for the benchmarks).
const count_frames = query.get('count') === 'frames';
// "?frames=track|videoframe|bitmap" takes that path for camera frames where
// the browser has it (camera.js; for tests and benchmarks), instead of the
// cheapest.
const frame_path = query.get('frames') || 'auto';
// "?recovery=mute" has the first recovery worker stop answering after a few
// frames, as one that hangs or dies would (for tests).
const recovery_mute_after = query.get('recovery') === 'mute' ? 20 : 0;
// A code read this recently means the camera is on the codes.
const reading_ms = 1500;
// How long "Received NAME" stays in the status line.
const notice_ms = 3000;
// Where the camera's rate of new frames is kept for the next load, so a
// reload starts its estimates from it; written at most this often.
const rate_key = 'qrbeam-new-fps';
const rate_saved_every_ms = 5000;

// Camera frames the camera delivered, passed through the decoder, and found
// to hold a code; the path they came by (camera.js);
// the worker's time on them (ms); new frames the core took, frames read from
// mixes, distinct data frames read (with ?count=frames), frames written to
// storage; the benchmark
// (web/test/page_driver.py --seconds) and the tests read them as
// window.qrbeam_stats, times from the first Start in ms (the decoder's
// readiness from the page's load when it came first).
const counts = {
    read: 0, processed: 0, decoded: 0, worker_ms: 0, ready_ms: null, first_decoded_ms: null, first_file_ms: null,
    accepted: 0, kept: 0, frame_path: null,
};
window.qrbeam_stats = counts;
const finished = new Set();
// Finished transfer id -> the name its file is listed under.
const finished_names = new Map();
// Finished files not yet saved or dismissed.
const unsaved = new Set();
let storage_shown_at = -Infinity;
let in_flight = 0;
// The camera's frame rate over the last second (the worker sees fewer).
let camera_fps = 0;
// Whether the worker looked at clearly fewer frames than the camera gave
// over the last few seconds (view.js, is_phone_busy).
let phone_busy = false;
let last_capture = { capture: [], advice: null }; // the capture report, as last reported
let wake_lock = null;
let started_at = 0;
let worker = null; // started at the page's load; kept across Stop and Start
let recovery_worker = null; // the frame worker's helper for mixed frames; replaced when it hangs
let wasm = null; // the two wasm files as loaded (wasm_files.js, load_wasm), once both are
let modules_cloneable = true; // false once the browser refused to post a WebAssembly.Module
let decoder_ready = false;
let stream = null; // the open camera, or null while stopped
// What the status says instead of the live status, until Start: {state (as
// show_status takes it), text, is_error}; the idle text is worked out anew.
let status_hold = { state: 'idle', text: null, is_error: false };
let last_read_at = -Infinity; // when the worker last read a code (performance.now)
// The code the core took last, {id, header, key} (worker.js, code_read), or
// null after a frame whose code it refused.
let last_code = null;
let capture_advice = null; // the capture report's advice as the page takes it (view.js, page_advice)
let notice = { text: '', until: 0 };
let transfers = []; // the core's list, as last reported
// Transfer id -> its time left (estimate.js) while the camera is on.
const estimates = new Map();
// Transfer id -> the seconds left it shows after the last status, or null.
const seconds_shown = new Map();
// New frames the camera reads per second: the core's figure, else the rate
// of frames gained lately, else the last one known (this load's, or the
// one kept from the load before); 0 unknown.
let new_fps = saved_rate();
const gained_rate = new_rate();
// Transfer id -> the frames it still needed at the status before.
let needed_before = new Map();
let rate_saved_at = -Infinity;
// Whether receiving is over (done.js); begun anew at each Start.
let watch = new_watch(0);
let rates_reported = false;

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

// In the single-file page the workers' code and the wasm binaries are
// inlined (base64): the workers start from blobs and the binaries are
// compiled from the page, since a page opened from a file can fetch nothing.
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

// A wasm file's inlined bytes (load_wasm's name for it), or null in the
// served page.
function inlined_wasm(name) {
    const text = inlined(name === 'zxing' ? 'qrbeam-zxing-wasm' : 'qrbeam-core-wasm');
    return text === null ? null : base64_bytes(text);
}

function worker_from_source(id) {
    const bytes = base64_bytes(inlined(id));
    return new Worker(URL.createObjectURL(new Blob([bytes], { type: 'text/javascript' })));
}

// The frame worker, the decode worker that runs its block decodes and the
// recovery worker that reads its mixed frames.
function start_workers() {
    if (inlined('qrbeam-worker-source') === null) {
        return { worker: new Worker('worker.js'), decoder: new Worker('decode_worker.js'),
            recovery: start_recovery_worker() };
    }
    return {
        worker: worker_from_source('qrbeam-worker-source'),
        decoder: worker_from_source('qrbeam-decode-worker-source'),
        recovery: start_recovery_worker(),
    };
}

function start_recovery_worker() {
    return inlined('qrbeam-recovery-worker-source') === null ? new Worker('recovery_worker.js')
        : worker_from_source('qrbeam-recovery-worker-source');
}

// Posts a worker its start message with the wasm files it loads (names of
// `wasm`) as compiled Modules. A browser that cannot clone a Module gets
// their fallbacks (wasm_files.js), then and from then on.
function post_start(target, message, names, transfer) {
    const wasm_of = () => Object.fromEntries(
        names.map((name) => [name, wasm_for_worker(wasm[name], modules_cloneable)]));
    try {
        target.postMessage({ ...message, wasm: wasm_of() }, transfer);
    } catch (e) {
        if (e.name !== 'DataCloneError' || !modules_cloneable) {
            throw e;
        }
        modules_cloneable = false;
        target.postMessage({ ...message, wasm: wasm_of() }, transfer);
    }
}

async function keep_screen_awake() {
    if (!stream || !('wakeLock' in navigator) || document.visibilityState !== 'visible') {
        return;
    }
    try {
        wake_lock = await navigator.wakeLock.request('screen');
    } catch {
        wake_lock = null; // refused (battery saver, say): receiving still works
    }
}

function let_screen_sleep() {
    if (wake_lock) {
        wake_lock.release().catch(() => {});
        wake_lock = null;
    }
}

function saved_rate() {
    try {
        return Number(localStorage.getItem(rate_key)) || 0;
    } catch {
        return 0; // no storage for this page: estimates wait for this load's rate
    }
}

// Takes the rate of new frames read, keeping it now and then for the next
// load.
function note_rate(status) {
    const gained = frames_gained(status.transfers);
    if (gained > 0 && stream) {
        note_gained(gained_rate, performance.now() / 1000, gained);
    }
    const fps = status.new_fps > 0 ? status.new_fps : gained_rate.fps;
    if (!(fps > 0)) {
        return;
    }
    new_fps = fps;
    if (performance.now() - rate_saved_at > rate_saved_every_ms) {
        rate_saved_at = performance.now();
        try {
            localStorage.setItem(rate_key, String(new_fps));
        } catch {
            // Not kept: the next load waits for its own rate.
        }
    }
}

// Each status: the time left of every file on its way, while the camera is on.
function note_progress(list) {
    if (!stream) {
        return;
    }
    const now_s = performance.now() / 1000;
    for (const t of list) {
        if (!t.header || finished.has(t.id)) {
            continue;
        }
        if (!estimates.has(t.id)) {
            estimates.set(t.id, new_estimate());
        }
        seconds_shown.set(t.id, update_estimate(estimates.get(t.id), now_s, t.needed, new_fps));
    }
}

// The seconds left shown for a transfer; null while there is no estimate.
function seconds_left(t) {
    return seconds_shown.get(t.id) ?? null;
}

// The status line while the camera is on: the file whose codes are read now
// (or that it was received already), or what to do.
function live_status_text() {
    const now = performance.now();
    if (now < notice.until) {
        return notice.text;
    }
    if (now - last_read_at >= reading_ms) {
        return advice_status(capture_advice) || 'Point the camera at the codes';
    }
    if (last_code && finished_names.has(last_code.id)) {
        return again_text(finished_names.get(last_code.id));
    }
    const open = transfers.filter((t) => !finished.has(t.id));
    const current = open.find((t) => last_code && t.id === last_code.id) || open.find((t) => t.header) ||
        open[0];
    return current ? receiving_text(current, seconds_left(current)) : 'Reading codes: waiting for the next file';
}

// Before the first Start: what Start will do.
function idle_text() {
    const part_way = transfers.find((t) => t.header && !t.complete && !finished.has(t.id));
    return part_way ? go_on_text(part_way) : 'Press Start and allow the camera.';
}

function update_status() {
    if (status_hold !== null) {
        const { state, text, is_error } = status_hold;
        show_status(state === 'idle' ? idle_text() : text, state, is_error);
    } else if (stream) {
        show_status(decoder_ready ? live_status_text() : 'Loading the decoder...', 'receiving');
    }
}

// A problem shown instead of the live status until Start; state: the
// status's data-state.
function alert_user(text, state = 'error') {
    status_hold = { state, text, is_error: true };
    update_status();
}

// Shows text in the status line until Start, the camera being off.
function hold_status(text, state) {
    status_hold = { state, text, is_error: false };
    update_status();
}

// The frames the transfers gained since the status before; one gone from
// the list is complete.
function frames_gained(list) {
    const needed = new Map(list.filter((t) => t.header).map((t) => [t.id, t.needed]));
    let gained = 0;
    for (const [id, before] of needed_before) {
        gained += Math.max(0, before - (needed.get(id) ?? 0));
    }
    needed_before = needed;
    return gained;
}

function on_status(status) {
    transfers = status.transfers;
    note_rate(status);
    note_progress(transfers);
    show_transfers(transfers, finished, seconds_left);
    last_capture = status;
    show_advice();
    check_done();
}

// Receiving is over (done.js): the camera goes off as on Stop, the files stay.
function check_done() {
    if (!stream || status_hold !== null) {
        return;
    }
    const open = transfers.filter((t) => !t.complete && !finished.has(t.id)).length;
    if (is_done(watch, performance.now() / 1000, { open, received: finished.size })) {
        close_camera();
        hold_status('All files received', 'done');
    }
}

function show_advice() {
    capture_advice = page_advice(last_capture.advice, phone_busy);
    show_capture(last_capture.capture, capture_advice);
    update_status();
}

// A finished file: {id, name, blob, kept}. A kept file's Blob was read back
// from the device's storage, so it holds no memory; one not kept (no room,
// no storage) is in memory. Kept files from before are listed at load.
function on_file(message) {
    if (finished.has(message.id)) {
        return;
    }
    finished.add(message.id);
    // Kept or only in memory, it is lost to a reload once saved.
    unsaved.add(message.id);
    estimates.delete(message.id);
    seconds_shown.delete(message.id);
    remove_problem(`waiting-${message.id}`);
    remove_notes_about(message.id);
    const saved_as = add_file(message.name, message.blob, message.id);
    finished_names.set(message.id, saved_as);
    show_storage_use();
    if (!stream) {
        return;
    }
    note_new(watch, performance.now() / 1000);
    if (counts.first_file_ms === null) {
        counts.first_file_ms = Math.round(performance.now() - started_at);
    }
    if (navigator.vibrate) {
        navigator.vibrate(200);
    }
    notice = { text: `Received ${saved_as}`, until: performance.now() + notice_ms };
    update_status();
}

// The storage line: the space this page's data takes on the device.
async function show_storage_use() {
    if (!navigator.storage || !navigator.storage.estimate) {
        show_storage('This browser does not say how much it keeps for this page, and may clear ' +
            'it: save received files as they arrive.');
        return;
    }
    storage_shown_at = performance.now();
    const { usage, quota } = await navigator.storage.estimate();
    const persisted = navigator.storage.persisted && await navigator.storage.persisted();
    show_storage(`Kept on this device: ${format_size(usage)} of ${format_size(quota)}` +
        (persisted ? '.' : ' (the browser may clear it when space runs low).'));
}

function waiting_text(message) {
    const size = format_size(message.bytes);
    if (message.bytes > message.budget_bytes) {
        return `'${message.name}' (${size}) is larger than the ${format_size(message.budget_bytes)} ` +
            'this page keeps in memory; use qrbeam-recv on a computer for it.';
    }
    return `'${message.name}' (${size}) is complete but waits for room: this page keeps at most ` +
        `${format_size(message.budget_bytes)} of received files in memory. Save or dismiss ` +
        'a file and it follows.';
}

function on_worker_message(event) {
    const message = event.data;
    switch (message.type) {
        case 'ready':
            decoder_ready = true;
            counts.ready_ms = Math.round(performance.now() - started_at);
            update_status();
            show_storage_use();
            register_service_worker();
            break;
        case 'note':
            add_note(message.text, message.is_error, message.about_id);
            break;
        case 'kept':
            counts.kept = message.written;
            if (performance.now() - storage_shown_at > 2000) {
                show_storage_use();
            }
            break;
        case 'status': {
            // counts.accepted holds the status before's figure until here.
            if (message.accepted > counts.accepted && stream) {
                note_new(watch, performance.now() / 1000);
            }
            counts.accepted = message.accepted;
            counts.distinct = message.distinct;
            counts.recovered = message.status.counters.recovered;
            on_status(message.status);
            break;
        }
        case 'refused':
            for (const file of message.files) {
                add_problem(`refused-${file.id}`, file.name, describe_too_large(file, max_file_bytes));
            }
            break;
        case 'decoded':
            in_flight--;
            counts.processed++;
            counts.worker_ms += message.busy_ms || 0;
            if (message.way && frame_sink.note_cost) {
                frame_sink.note_cost(message.way, message.copy_ms + message.extract_ms);
            }
            if (message.drawn_id && frame_sink.frame_done) {
                frame_sink.frame_done(message.drawn_id, message.hint);
            }
            if (message.found) {
                counts.decoded++;
                last_read_at = performance.now();
                last_code = message.code || null;
                if (last_code && stream) {
                    note_code(watch, last_read_at / 1000,
                        { ...last_code, received: finished.has(last_code.id) });
                }
                if (counts.first_decoded_ms === null) {
                    counts.first_decoded_ms = Math.round(last_read_at - started_at);
                }
                if (message.where && stream) {
                    draw_outline(message.where, message.width, message.height, message.fresh);
                }
            }
            break;
        case 'part':
            answer_part(message);
            break;
        case 'file':
            on_file(message);
            break;
        case 'file_waiting':
            add_problem(`waiting-${message.id}`, message.name, waiting_text(message));
            break;
        case 'file_failed':
            add_problem(`failed-${message.id}`, message.name,
                `'${message.name}' could not be rebuilt: ${message.message}. ` +
                'It is received again while the sender goes on.');
            break;
        case 'error':
            alert_user(`Error: ${message.message}`);
            break;
        case 'recovery_stalled':
            restart_recovery();
            break;
    }
}

// The worker asks for a part of a frame drawn on the page (camera.js): the
// pixels, or why they cannot be read.
function answer_part(asked) {
    try {
        const pixels = frame_sink.read_part(asked);
        worker.postMessage({ type: 'part', id: asked.id, pixels }, [pixels.data.buffer]);
    } catch (e) {
        worker.postMessage({ type: 'part', id: asked.id, error: String((e && e.message) || e) });
    }
}

// Each second: the rate line, the camera's rate for the worker, and whether
// the phone is busy, judged over the last three seconds.
function report_rates() {
    let last = { ...counts, at: performance.now() };
    const recent = [];
    setInterval(() => {
        const now = performance.now();
        const seconds = (now - last.at) / 1000;
        camera_fps = (counts.read - last.read) / seconds;
        const looked_at = (counts.processed - last.processed) / seconds;
        // Both counted as the worker answers, so codes never outnumber frames.
        show_rate(camera_fps, looked_at, (counts.decoded - last.decoded) / seconds);
        last = { ...counts, at: now };
        recent.push({ camera: camera_fps, looked_at });
        if (recent.length > 3) {
            recent.shift();
        }
        const sum = (key) => recent.reduce((total, r) => total + r[key], 0);
        phone_busy = stream !== null && is_phone_busy(sum('camera') / recent.length,
            sum('looked_at') / recent.length);
        show_advice();
        check_done();
    }, 1000);
}

function show_camera_on(on) {
    document.getElementById('start').hidden = on;
    document.getElementById('start').disabled = false;
    document.getElementById('stop').hidden = !on;
    document.body.classList.toggle('live', on);
}

// Turns the camera off and the screen lock with it; the worker and all it
// holds stay, and what arrived is written to storage now.
function close_camera() {
    stop_camera(stream, document.getElementById('preview'));
    stream = null;
    worker.postMessage({ type: 'flush' });
    let_screen_sleep();
    hide_camera_controls();
    clear_outline();
    estimates.clear();
    seconds_shown.clear();
    show_camera_on(false);
    show_transfers(transfers, finished, seconds_left);
}

function stop() {
    if (!stream) {
        return;
    }
    close_camera();
    hold_status('Stopped. Press Start to go on: nothing received is lost.', 'stopped');
}

// The camera went away without Stop: another app took it, or it failed.
function on_camera_lost(lost, why) {
    if (lost !== stream) {
        return; // a camera this page had already closed
    }
    close_camera();
    alert_user(why === 'muted'
        ? 'The camera was paused, perhaps by another app. Press Start to go on: nothing received is lost.'
        : 'The camera stopped, perhaps taken by another app. Press Start to go on: nothing received is lost.',
    'stopped');
}

// The frame worker talks to the other two over channels of their own:
// decode jobs and camera frames for recovery never pass through the page.
// The workers load their scripts while the wasm files load here; each gets
// its start message once both files are compiled.
async function open_worker(loading) {
    const started = start_workers();
    worker = started.worker;
    worker.onmessage = on_worker_message;
    worker.onerror = (event) => alert_user(`Error in the decoder: ${event.message}`);
    started.decoder.onerror = worker.onerror;
    started.recovery.onerror = worker.onerror;
    wasm = { zxing: await loading.zxing, core: await loading.core };
    const decode = new MessageChannel();
    post_start(started.decoder, { type: 'start', port: decode.port2 }, ['core'], [decode.port2]);
    const recovery_port = open_recovery(started.recovery, recovery_mute_after);
    post_start(worker, { type: 'start', max_file_bytes, budget_bytes, room_bytes, count_frames,
        decode_port: decode.port1, recovery_port }, ['zxing', 'core'], [decode.port1, recovery_port]);
}

// Starts `started`, a recovery worker, on a channel of its own; returns the
// frame worker's end of it.
function open_recovery(started, mute_after = 0) {
    recovery_worker = started;
    recovery_worker.onerror = worker.onerror;
    const channel = new MessageChannel();
    post_start(recovery_worker, { type: 'start', port: channel.port2, mute_after }, ['core'],
        [channel.port2]);
    return channel.port1;
}

// The frame worker found the recovery worker no longer answering: a new one
// takes its place.
function restart_recovery() {
    recovery_worker.terminate();
    const port = open_recovery(start_recovery_worker());
    worker.postMessage({ type: 'recovery_port', port }, [port]);
}

// Where camera.js delivers frames: each frame the camera gives is counted
// (its rate is the camera's); one is taken while fewer than
// max_frames_in_flight are with the worker.
const frame_sink = {
    count: () => counts.read++,
    busy: () => in_flight >= max_frames_in_flight,
    take: take_frame,
    on_path: (path, costs) => {
        counts.frame_path = path;
        counts.frame_path_costs = costs;
    },
};

function take_frame(frame) {
    if (in_flight >= max_frames_in_flight) {
        return false;
    }
    in_flight++;
    const { transfer, ...item } = frame;
    worker.postMessage({ type: 'frame', ...item, time_ms: performance.now(), camera_fps },
        transfer || [item.frame || item.bitmap]);
    return true;
}

async function start() {
    const button = document.getElementById('start');
    button.disabled = true;
    if (!started_at) {
        started_at = performance.now();
    }
    if (navigator.storage && navigator.storage.persist) {
        navigator.storage.persist().then(show_storage_use, () => {});
    }
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
        alert_user(window.isSecureContext
            ? 'This browser cannot use a camera from a web page.'
            : 'The camera needs a secure page: open this page over https (or on localhost).');
        button.disabled = false;
        return;
    }
    let opened;
    try {
        opened = await open_camera();
    } catch (error) {
        alert_user(camera_error_text(error));
        button.disabled = false;
        return;
    }
    stream = opened;
    status_hold = null;
    watch = new_watch(performance.now() / 1000);
    show_camera_on(true);
    watch_camera(opened, (why) => on_camera_lost(opened, why));
    show_camera_controls(opened);
    update_status();
    await keep_screen_awake();
    if (!rates_reported) {
        rates_reported = true;
        report_rates();
    }
    pump_frames(opened, document.getElementById('preview'), frame_sink, frame_path)
        .then(() => on_camera_lost(opened, 'ended'), () => on_camera_lost(opened, 'ended'));
}

// The page was hidden (a call, the screen locked, another app): the camera
// stops as on Stop, and Start takes up again on return.
function pause_when_hidden() {
    if (document.visibilityState !== 'hidden' || !stream) {
        return;
    }
    close_camera();
    hold_status('Paused while the page was hidden: press Start to go on receiving.', 'stopped');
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

// Saved or dismissed: storage may let the file go, and leaving is safe.
function forget_file(type, id) {
    unsaved.delete(id);
    remove_notes_about(id);
    worker.postMessage({ type, id });
}

function toggle_details() {
    const button = document.getElementById('details-switch');
    const open = button.getAttribute('aria-expanded') !== 'true';
    button.setAttribute('aria-expanded', String(open));
    document.getElementById('details').hidden = !open;
}

function main() {
    const missing = missing_features();
    if (missing.length > 0) {
        show_status(`This browser is too old for this page (it lacks ${missing.join(', ')}). ` +
            'Use a current Chrome, Safari, Firefox or Edge.', 'error', true);
        document.getElementById('start').disabled = true;
        return;
    }
    const loading = load_wasm(inlined_wasm);
    document.getElementById('start').addEventListener('click', start);
    document.getElementById('stop').addEventListener('click', stop);
    document.getElementById('save-all').addEventListener('click', save_all);
    document.getElementById('share-all').addEventListener('click', share_all);
    document.getElementById('details-switch').addEventListener('click', toggle_details);
    document.getElementById('clear').addEventListener('click', clear_kept);
    document.addEventListener('visibilitychange', pause_when_hidden);
    document.addEventListener('visibilitychange', keep_screen_awake);
    window.addEventListener('beforeunload', warn_before_leaving);
    init_camera_controls();
    on_file_events({
        saved: (id) => forget_file('saved', id),
        dismissed: (id) => forget_file('dismiss', id),
        released: (id) => worker.postMessage({ type: 'released', id }),
    });
    open_worker(loading).catch((e) => alert_user(`Error: ${(e && e.message) || e}`));
}

// Registers the service worker, which fetches every file of the page once
// more to keep it: called once the decoder is ready, so that on a slow
// network it does not share the first load's bandwidth.
function register_service_worker() {
    if ('serviceWorker' in navigator && location.protocol !== 'file:') {
        navigator.serviceWorker.register('sw.js').catch(() => {});
    }
}

main();
