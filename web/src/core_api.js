// SPDX-License-Identifier: MIT
// The receiver core (C++ compiled to WebAssembly) behind a small JavaScript
// face: bytes in, status and finished files out. A classic script that sets
// globalThis.qrbeam_core_api, so the worker can importScripts() it, the
// single-file page can paste it into the worker's source, and node's tests
// can run it as they are. It owns no decoder and no camera.
'use strict';

globalThis.qrbeam_core_api = (() => {
    const accept_names = ['new_frame', 'duplicate', 'malformed', 'rejected'];

    // core: the instantiated module (create_core's result). Returns a receiver
    // whose files are at most max_file_bytes.
    function open_receiver(core, max_file_bytes) {
        const handle = core._qb_receiver_new(max_file_bytes, 2 * max_file_bytes + (64 << 20));
        if (!handle) {
            throw new Error('out of memory for the receiver');
        }
        let scratch = 0;
        let scratch_bytes = 0;
        let picture = 0;
        let picture_bytes = 0;
        const corners = core._malloc(8 * 8);

        // bytes: Uint8Array of one decoded QR code. Returns 'new_frame',
        // 'duplicate', 'malformed' or 'rejected'.
        function accept(bytes) {
            accept_scratch(bytes);
            return accept_names[core._qb_accept(handle, scratch, bytes.length)];
        }

        function accept_scratch(bytes) {
            if (bytes.length > scratch_bytes) {
                core._free(scratch);
                scratch_bytes = Math.max(bytes.length, 4096);
                scratch = core._malloc(scratch_bytes);
            }
            core.HEAPU8.set(bytes, scratch);
        }

        // A camera frame the worker looked at, after its payload (if any)
        // went through accept(): time_s, the payload or null, the code's
        // four corners ([{x, y}] clockwise from its top left) or null, and
        // the gray picture {data: Uint8Array, width, height}.
        function report_frame(time_s, payload, where, gray) {
            const pixels = gray.width * gray.height;
            if (pixels > picture_bytes) {
                core._free(picture);
                picture_bytes = pixels;
                picture = core._malloc(picture_bytes);
            }
            core.HEAPU8.set(gray.data.subarray(0, pixels), picture);
            let payload_at = 0;
            if (payload) {
                accept_scratch(payload);
                payload_at = scratch;
            }
            if (where) {
                where.forEach((p, i) => core.HEAPF64.set([p.x, p.y], corners / 8 + 2 * i));
            }
            core._qb_report_frame(handle, time_s, payload_at, payload ? payload.length : 0,
                where ? corners : 0, picture, gray.width, gray.height);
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
                throw new Error(core.UTF8ToString(core._qb_error(handle)));
            }
            return copy_output(copy);
        }

        function copy_output(copy = (view) => view.slice()) {
            const size = core._qb_output_size(handle);
            const start = core._qb_output_data(handle);
            const bytes = copy(core.HEAPU8.subarray(start, start + size));
            core._qb_output_release(handle);
            return bytes;
        }

        // One zstd frame decompressed on its own, with the limits of a
        // compressed transfer: a fresh Uint8Array, or throws with the reason.
        function inflate(bytes, expected_bytes) {
            const input = core._malloc(Math.max(bytes.length, 1));
            core.HEAPU8.set(bytes, input);
            const ok = core._qb_inflate(handle, input, bytes.length, expected_bytes);
            core._free(input);
            if (!ok) {
                throw new Error(core.UTF8ToString(core._qb_error(handle)));
            }
            return copy_output();
        }

        function close() {
            core._free(scratch);
            core._free(picture);
            core._free(corners);
            core._qb_receiver_delete(handle);
        }

        return {
            accept, report_frame, set_camera_fps, status, refused, take_file, inflate, close,
        };
    }

    return { open_receiver };
})();
