// SPDX-License-Identifier: MIT
// The receiver core (C++ compiled to WebAssembly) behind a small JavaScript
// face: bytes in, status and finished files out. A classic script that sets
// globalThis.qrbeam_core_api, so the worker can importScripts() it, the
// single-file page can paste it into the worker's source, and node's tests
// can run it as they are. It owns no decoder and no camera. A receiver
// opened with decode_as_jobs hands its blocks' decoding out as ArrayBuffers
// (take_job) that run_job runs in any instance of the core, the decode
// worker's, and takes the results back (finish_job). A camera frame is
// analysed by the core (begin_frame, look_image, take_look): it names the
// parts to read, the worker reads them. One opened with recovery_elsewhere
// hands each frame analysed out as an ArrayBuffer for blend recovery in
// another instance (open_recovery, the recovery worker's), and takes the
// frames it settles back (settle).
'use strict';

globalThis.qrbeam_core_api = (() => {
    const accept_names = ['new_frame', 'duplicate', 'malformed', 'rejected'];
    const text_encoder = new TextEncoder();

    // A block of the core's heap that grows to fit what is copied in:
    // {at, bytes} (address and size), released with free_area.
    function heap_area(core, initial_bytes) {
        return { at: core._malloc(initial_bytes), bytes: initial_bytes };
    }

    // Makes area at least size bytes long; its old contents are lost.
    function fit_area(core, area, size) {
        if (size > area.bytes) {
            core._free(area.at);
            area.bytes = Math.max(size, 2 * area.bytes);
            area.at = core._malloc(area.bytes);
        }
    }

    // Copies bytes (a Uint8Array) to the start of area; returns its address.
    function copy_in(core, area, bytes) {
        fit_area(core, area, bytes.length);
        core.HEAPU8.set(bytes, area.at);
        return area.at;
    }

    function free_area(core, area) {
        core._free(area.at);
        area.at = 0;
    }

    // The four corners ([{x, y}] clockwise from the top left) as the eight
    // doubles the core reads; returns their address.
    function copy_corners(core, area, where) {
        where.forEach((p, i) => core.HEAPF64.set([p.x, p.y], area.at / 8 + 2 * i));
        return area.at;
    }

    // The four corners the core wrote back at area.
    function read_corners(core, area) {
        const at = area.at / 8;
        return [0, 1, 2, 3].map((i) => ({ x: core.HEAPF64[at + 2 * i], y: core.HEAPF64[at + 2 * i + 1] }));
    }

    // The core's output buffer (a rebuilt or decompressed file) made by
    // copy(view) from a view into the core's memory, a fresh Uint8Array
    // unless told otherwise; the core's copy is released.
    function copy_output(core, handle, copy = (view) => view.slice()) {
        const size = core._qb_output_size(handle);
        const start = core._qb_output_data(handle);
        const bytes = copy(core.HEAPU8.subarray(start, start + size));
        core._qb_output_release(handle);
        return bytes;
    }

    function last_error(core, handle) {
        return new Error(core.UTF8ToString(core._qb_error(handle)));
    }

    // Loads a module of emscripten's making (create_core, or zxing-wasm's
    // prepareZXingModule): create(options) starts it and resolves to it.
    // wasm is the compiled WebAssembly.Module the page sent (only
    // instantiated here: the page fetched and compiled it once for every
    // worker), the file's bytes, or null: the file is then fetched from
    // beside the worker's script. Rejects when the module cannot be made.
    function load_module(create, wasm) {
        if (!(wasm instanceof WebAssembly.Module)) {
            return create(wasm ? { wasmBinary: wasm }
                : { locateFile: (file) => new URL(file, self.location.href).href });
        }
        // The loaders call back only on success: a failed instantiation
        // rejects here, or the worker would wait for ever.
        return new Promise((resolve, reject) => {
            const instantiateWasm = (imports, done) => {
                WebAssembly.instantiate(wasm, imports).then((instance) => done(instance, wasm), reject);
                return {};
            };
            create({ instantiateWasm }).then(resolve, reject);
        });
    }

    // A copy of size bytes of the core's memory at at, as an ArrayBuffer of
    // its own (to be transferred to another worker).
    function copy_out(core, at, size) {
        return core.HEAPU8.slice(at, at + size).buffer;
    }

    // Runs a decode job (an ArrayBuffer from take_job, made by any instance
    // of the core) in this one; returns its result, an ArrayBuffer for
    // finish_job. Throws when the bytes are not a job.
    function run_job(core, job) {
        const input = heap_area(core, Math.max(job.byteLength, 1));
        const size = core._qb_run_job(copy_in(core, input, new Uint8Array(job)), job.byteLength);
        free_area(core, input);
        if (!size) {
            throw new Error('not a decode job');
        }
        return copy_out(core, core._qb_job_result_data(), size);
    }

    // A core receiver for files of at most max_file_bytes, holding at most
    // about twice that in frames; throws when the heap cannot hold one.
    function new_handle(core, max_file_bytes, decode_as_jobs) {
        const handle = core._qb_receiver_new(max_file_bytes, 2 * max_file_bytes + (64 << 20),
            decode_as_jobs ? 1 : 0);
        if (!handle) {
            throw new Error('out of memory for the receiver');
        }
        return handle;
    }

    // core: the instantiated module (create_core's result). Returns a receiver
    // whose files are at most max_file_bytes. With decode_as_jobs its
    // blocks wait for take_job and finish_job; otherwise accept() decodes them.
    // With recovery_elsewhere its camera frames leave take_look for
    // blend recovery elsewhere; otherwise it recovers them itself.
    function open_receiver(core, max_file_bytes, { decode_as_jobs = false, recovery_elsewhere = false } = {}) {
        const handle = new_handle(core, max_file_bytes, decode_as_jobs);
        if (recovery_elsewhere) {
            core._qb_recover_elsewhere(handle);
        }
        const payload = heap_area(core, 4096);
        const corners = heap_area(core, 8 * 8);
        let payload_size = 0;

        // bytes: Uint8Array of one decoded QR code. Returns 'new_frame',
        // 'duplicate', 'malformed' or 'rejected'.
        function accept(bytes) {
            payload_size = bytes.length;
            return accept_names[core._qb_accept(handle, copy_in(core, payload, bytes), bytes.length)];
        }

        // The transfer id the last accepted bytes name (unchecked), or -1.
        function last_transfer_id() {
            return core._qb_peek_transfer_id(payload.at, payload_size);
        }

        // The look the core named last: {x, y, width, height (its box in the
        // frame's pixels, to be copied at full size), scale (the decoder
        // reads it shrunk that many times each way), whole}.
        function current_look() {
            const at = core._qb_look(handle) / 4;
            const [x, y, width, height, scale, whole] = core.HEAP32.subarray(at, at + 6);
            return { x, y, width, height, scale, whole: whole === 1 };
        }

        // Begins the analysis of a camera frame of width x height pixels at
        // time_s: returns the first look.
        function begin_frame(time_s, width, height) {
            core._qb_begin_frame(handle, time_s, width, height);
            return current_look();
        }

        // The look's picture for a QR reader, as a PGM image (a fresh
        // Uint8Array), given its box at full size: a gray plane whose rows
        // are stride bytes apart, from the box's top left.
        function look_image(look, plane, stride) {
            const area = core._qb_picture_area(handle);
            if (stride === look.width) {
                core.HEAPU8.set(plane.subarray(0, look.width * look.height), area);
            } else {
                for (let y = 0; y < look.height; y++) {
                    core.HEAPU8.set(plane.subarray(y * stride, y * stride + look.width), area + y * look.width);
                }
            }
            const pixels = core._qb_look_pixels(handle);
            const width = look.width / look.scale;
            const height = look.height / look.scale;
            const header = text_encoder.encode(`P5\n${width} ${height}\n255\n`);
            const image = new Uint8Array(header.length + width * height);
            image.set(header, 0);
            image.set(core.HEAPU8.subarray(pixels, pixels + width * height), header.length);
            return image;
        }

        // What the look read, after its payload (if any) went through
        // accept(): the payload or null and the code's four corners ([{x,
        // y}] clockwise from its top left, in the look image's pixels) or
        // null. Returns {next, where}: the next look, or null when the frame
        // is done; the corners in the frame's pixels, or null. A frame done
        // with recovery elsewhere also gives frame, an ArrayBuffer for a
        // recovery's add(), its samples left out unless with_samples (when
        // recovery is behind, a frame serves only as a neighbour).
        function take_look(read, where, { with_samples = true } = {}) {
            const payload_at = read ? copy_in(core, payload, read) : 0;
            payload_size = read ? read.length : 0;
            const corners_at = where ? copy_corners(core, corners, where) : 0;
            const more = core._qb_take_look(handle, payload_at, payload_size, corners_at);
            const found = where ? read_corners(core, corners) : null;
            if (more) {
                return { next: current_look(), where: found };
            }
            if (!recovery_elsewhere) {
                return { next: null, where: found, frame: null };
            }
            const size = core._qb_take_observation(handle, with_samples ? 1 : 0);
            return { next: null, where: found, frame: copy_out(core, core._qb_observation_data(handle), size) };
        }

        // Frames a recovery elsewhere settled (what its add() or flush()
        // returned): their payloads read from a mix wait for recovered().
        function settle(bytes) {
            const all = new Uint8Array(bytes);
            const area = heap_area(core, Math.max(all.length, 1));
            const whole = core._qb_settle(handle, copy_in(core, area, all), all.length);
            free_area(core, area);
            if (!whole) {
                throw new Error('settled frames cut short');
            }
        }

        // Payloads blend recovery read out of mixed frames since the last
        // call (fresh Uint8Arrays, oldest first): the worker accepts them as
        // it accepts what it reads. A frame's recovery comes a few frames
        // after its analysis, or at flush_recovery().
        function recovered() {
            const out = [];
            for (let size; (size = core._qb_take_recovered(handle)) >= 0;) {
                const at = core._qb_recovered_data(handle);
                out.push(core.HEAPU8.slice(at, at + size));
            }
            return out;
        }

        // The camera stopped: blend recovery stops waiting for later frames.
        function flush_recovery() {
            core._qb_flush_recovery(handle);
        }

        // The camera's own frame rate as the page counts it.
        function set_camera_fps(fps) {
            core._qb_set_camera_fps(handle, fps);
        }

        function status() {
            return JSON.parse(core.UTF8ToString(core._qb_status_json(handle)));
        }

        // The files refused for their size, the latest 64, oldest first:
        // [{id, name, bytes}]. status().refused_total counts every refusal.
        function refused() {
            return JSON.parse(core.UTF8ToString(core._qb_refused_json(handle)));
        }

        // The bytes of a complete transfer, checked against its SHA-256; the
        // core forgets the transfer. copy(view) makes what is returned from a
        // view into the core's memory, which is freed afterwards: a fresh
        // Uint8Array unless told otherwise (the worker makes a Blob, so the
        // bytes are copied once). Throws with the core's reason when it cannot.
        function take_file(transfer_id, copy = (view) => view.slice()) {
            if (!core._qb_rebuild(handle, transfer_id)) {
                throw last_error(core, handle);
            }
            return copy_output(core, handle, copy);
        }

        // A transfer whose file was finished before (and is kept elsewhere):
        // its frames count as duplicates from now on.
        function mark_finished(transfer_id) {
            core._qb_mark_finished(handle, transfer_id);
        }

        // One zstd frame decompressed on its own, with the limits of a
        // compressed transfer: a fresh Uint8Array, or throws with the reason.
        function inflate(bytes, expected_bytes) {
            const input = heap_area(core, Math.max(bytes.length, 1));
            const ok = core._qb_inflate(handle, copy_in(core, input, bytes), bytes.length, expected_bytes);
            free_area(core, input);
            if (!ok) {
                throw last_error(core, handle);
            }
            return copy_output(core, handle);
        }

        // The next block waiting for its decoding as an ArrayBuffer for
        // run_job, or null when none waits. Its parts are copied once, from
        // the core's memory straight into the buffer.
        function take_job() {
            if (!core._qb_take_job(handle)) {
                return null;
            }
            const head_at = core._qb_job_head(handle);
            const points = core.HEAPU32[head_at / 4 + 5];
            const rows_bytes = core._qb_job_rows_bytes(handle);
            const job = new Uint8Array(24 + 4 * points + rows_bytes);
            const points_at = core._qb_job_points(handle);
            const rows_at = core._qb_job_rows(handle);
            job.set(core.HEAPU8.subarray(head_at, head_at + 24), 0);
            job.set(core.HEAPU8.subarray(points_at, points_at + 4 * points), 24);
            job.set(core.HEAPU8.subarray(rows_at, rows_at + rows_bytes), 24 + 4 * points);
            core._qb_release_job(handle);
            return job.buffer;
        }

        // Gives back a job: run_job's result, or with ran false the job
        // itself when it could not run (its block's frames must come again).
        // A result's data is copied once, into room the core keeps for it.
        function finish_job(bytes, ran = true) {
            const all = new Uint8Array(bytes);
            const head = heap_area(core, 20);
            core.HEAPU8.set(all.subarray(0, 20), head.at);
            if (ran) {
                // Made before HEAPU8 is read: making it may grow the memory.
                const area_at = core._qb_job_result_area(handle, all.length - 20);
                core.HEAPU8.set(all.subarray(20), area_at);
            }
            core._qb_finish_job(handle, head.at, ran ? 1 : 0);
            free_area(core, head);
        }

        function close() {
            [payload, corners].forEach((area) => free_area(core, area));
            core._qb_receiver_delete(handle);
        }

        return {
            accept, last_transfer_id, begin_frame, look_image, take_look, settle, recovered, flush_recovery, set_camera_fps,
            status, refused, take_file, mark_finished, inflate, take_job, finish_job, close,
        };
    }

    // Blend recovery for the frames of a receiver opened with
    // recovery_elsewhere (in any instance of the core): add(frame) takes
    // the frame its take_look returned, flush() settles every frame held (the
    // camera stopped); both return the frames settled, an ArrayBuffer for
    // its settle(). add throws when the bytes are not a frame.
    function open_recovery(core) {
        const handle = core._qb_recovery_new();
        const input = heap_area(core, 4096);
        const settled = (size) => copy_out(core, core._qb_recovery_output(handle), size);

        function add(frame) {
            const bytes = new Uint8Array(frame);
            const size = core._qb_recovery_add(handle, copy_in(core, input, bytes), bytes.length);
            if (size < 0) {
                throw new Error('not a camera frame');
            }
            return settled(size);
        }

        function flush() {
            return settled(core._qb_recovery_flush(handle));
        }

        function close() {
            free_area(core, input);
            core._qb_recovery_delete(handle);
        }

        return { add, flush, close };
    }

    return { open_receiver, open_recovery, run_job, load_module };
})();
