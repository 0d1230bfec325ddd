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

        // bytes: Uint8Array of one decoded QR code. Returns 'new_frame',
        // 'duplicate', 'malformed' or 'rejected'.
        function accept(bytes) {
            if (bytes.length > scratch_bytes) {
                core._free(scratch);
                scratch_bytes = Math.max(bytes.length, 4096);
                scratch = core._malloc(scratch_bytes);
            }
            core.HEAPU8.set(bytes, scratch);
            return accept_names[core._qb_accept(handle, scratch, bytes.length)];
        }

        function status() {
            return JSON.parse(core.UTF8ToString(core._qb_status_json(handle)));
        }

        // The bytes of a complete transfer, checked against its SHA-256, as a
        // fresh Uint8Array; the core forgets the transfer. Throws with the
        // core's reason when it cannot.
        function take_file(transfer_id) {
            if (!core._qb_rebuild(handle, transfer_id)) {
                throw new Error(core.UTF8ToString(core._qb_error(handle)));
            }
            return copy_output();
        }

        function copy_output() {
            const size = core._qb_output_size(handle);
            const start = core._qb_output_data(handle);
            const bytes = core.HEAPU8.slice(start, start + size);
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
            core._qb_receiver_delete(handle);
        }

        return { accept, status, take_file, inflate, close };
    }

    return { open_receiver };
})();
