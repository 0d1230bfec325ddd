// SPDX-License-Identifier: MIT
// What the receiver keeps on the device (IndexedDB), so that a reload, a
// discarded tab or a closed browser loses nothing already received:
//
// - frames: the raw payloads the core accepted, per transfer, packed in
//   batches (a 2-byte length before each payload). The worker hands each
//   accepted frame to keep_frame(), which only queues it; a batch is written
//   a moment later in one transaction, off the frame path. On the next start
//   the worker feeds them to a fresh core again, which checks each one (its
//   CRC-32C) as it does a camera's; the SHA-256 decides at the end.
// - transfers: per unfinished transfer its last header frame (fed first on
//   a resume), its name, size and share, and when a frame last arrived;
//   transfers not seen for a week are cleared.
// - files: finished files (as Blobs, so the page holds no copy in memory)
//   until the user saves or dismisses them.
// - meta: the format version of all of the above. Data of another format is
//   dropped, not read; a database without these stores is made again.
//
// A record that cannot be read (a browser crash mid-write, an older page's
// bug) is deleted with a line for the user, and the rest is resumed: one bad
// record never turns storage off.
//
// A classic script setting globalThis.qrbeam_store, for the worker. Every
// write goes through one queue, so they land in the order they were asked
// for. When the browser refuses a write for lack of room the store says so
// once (is_full) and keeps no more frames; the worker goes on in memory.
'use strict';

globalThis.qrbeam_store = (() => {
    const db_name = 'qrbeam-receiver';
    const db_version = 1;
    // Records' layout; a page reads only what its own format wrote.
    const format_version = 1;
    const forget_after_ms = 7 * 24 * 3600 * 1000;
    // A batch is written when it holds this many frames, or this long after
    // its first frame.
    const batch_frames = 32;
    const batch_delay_ms = 250;

    function done(request) {
        return new Promise((resolve, reject) => {
            request.onsuccess = () => resolve(request.result);
            request.onerror = () => reject(request.error);
        });
    }

    function committed(tx) {
        return new Promise((resolve, reject) => {
            tx.oncomplete = () => resolve();
            tx.onabort = () => reject(tx.error || new DOMException('transaction aborted', 'AbortError'));
            tx.onerror = () => {}; // onabort follows with the reason
        });
    }

    function is_quota_error(error) {
        return !!error && error.name === 'QuotaExceededError';
    }

    function create_stores(db) {
        for (const name of [...db.objectStoreNames]) {
            db.deleteObjectStore(name);
        }
        db.createObjectStore('meta', { keyPath: 'key' });
        db.createObjectStore('transfers', { keyPath: 'id' });
        db.createObjectStore('frames', { autoIncrement: true }).createIndex('transfer', 'transfer');
        db.createObjectStore('files', { keyPath: 'id' });
    }

    const store_names = ['meta', 'transfers', 'frames', 'files'];

    // A request that another tab holds up (it keeps the database open at
    // another version) fails rather than waits for ever.
    function done_unblocked(request, what) {
        return new Promise((resolve, reject) => {
            request.onsuccess = () => resolve(request.result);
            request.onerror = () => reject(request.error);
            request.onblocked = () => reject(new DOMException(
                `${what} waits for another tab of this page to close`, 'AbortError'));
        });
    }

    async function open_db() {
        const request = indexedDB.open(db_name, db_version);
        request.onupgradeneeded = () => create_stores(request.result);
        const db = await done_unblocked(request, 'opening storage');
        // Another tab that must rebuild or delete the database is not kept waiting.
        db.onversionchange = () => db.close();
        return db;
    }

    // Deletes everything this page keeps, the database itself included.
    function delete_all(what = 'clearing what was kept') {
        return done_unblocked(indexedDB.deleteDatabase(db_name), what);
    }

    // Whether the database has every store and index this page writes to (a
    // crash while it was made, or another program, may have left it without).
    function has_layout(db) {
        if (!store_names.every((name) => db.objectStoreNames.contains(name))) {
            return false;
        }
        return db.transaction('frames', 'readonly').objectStore('frames').indexNames.contains('transfer');
    }

    // Opens the database; one written by a newer page (a higher version, or
    // another format) is dropped, and one without this page's layout is made
    // again. Returns {db, notes}.
    async function open_checked() {
        const notes = [];
        const dropped = 'Data kept by another version of this page could not be read and was dropped.';
        let db;
        try {
            db = await open_db();
        } catch (error) {
            if (!error || error.name !== 'VersionError') {
                throw error;
            }
            await delete_all('dropping data kept by another version');
            notes.push(dropped);
            db = await open_db();
        }
        if (!has_layout(db)) {
            db.close();
            await delete_all('making storage afresh');
            notes.push('What was kept on this device was laid out in a way this page cannot read; ' +
                'it was cleared.');
            db = await open_db();
        }
        const tx = db.transaction(store_names, 'readwrite');
        const meta = tx.objectStore('meta');
        const kept = await done(meta.get('format'));
        if (kept && kept.version !== format_version) {
            for (const name of ['transfers', 'frames', 'files']) {
                tx.objectStore(name).clear();
            }
            notes.push(dropped);
        }
        if (!kept || kept.version !== format_version) {
            meta.put({ key: 'format', version: format_version });
        }
        await committed(tx);
        return { db, notes };
    }

    // A transfers record as write_batch writes it (a header that is not
    // bytes is taken as none).
    function is_transfer_record(t) {
        return Number.isInteger(t.id) && typeof t.name === 'string' && Number.isFinite(t.last_seen_ms);
    }

    // A files record as finish writes it.
    function is_file_record(f) {
        return Number.isInteger(f.id) && typeof f.name === 'string' && f.blob instanceof Blob;
    }

    function pack(frames) {
        let size = 0;
        for (const f of frames) {
            size += 2 + f.length;
        }
        const packed = new Uint8Array(size);
        let at = 0;
        for (const f of frames) {
            packed[at] = f.length & 0xff;
            packed[at + 1] = f.length >> 8;
            packed.set(f, at + 2);
            at += 2 + f.length;
        }
        return packed;
    }

    // The payloads of a packed batch; a damaged length ends the batch (the
    // frames before it are still fed, and checked, as usual).
    function unpack(packed) {
        const frames = [];
        let at = 0;
        while (at + 2 <= packed.length) {
            const size = packed[at] | (packed[at + 1] << 8);
            if (size === 0 || at + 2 + size > packed.length) {
                break;
            }
            frames.push(packed.subarray(at + 2, at + 2 + size));
            at += 2 + size;
        }
        return frames;
    }

    // Opens the store. Resolves to the store object below, and the notes
    // (lines for the user) about what was dropped on the way. room_bytes:
    // writes past this many bytes in this life are refused as a full
    // browser refuses them (for tests: a quota cannot be filled on cue).
    async function open_store(now_ms = Date.now(), room_bytes = Infinity) {
        const { db, notes } = await open_checked();
        let queue = Promise.resolve();
        let full = false;
        // transfer id -> {frames: [Uint8Array], header}: not yet written.
        let pending = new Map();
        let pending_frames = 0;
        let batch_timer = null;
        // The transfers' records as last written (id -> record), so a batch
        // needs no read.
        const records = new Map();
        // Over this life: frames handed to keep_frame and frames written;
        // the worker's own time spent on them (queueing, packing, handing
        // to IndexedDB) and the time from a batch's start to its commit.
        const counts = { queued: 0, written: 0, busy_ms: 0, write_ms: 0 };
        let room_used = 0;
        let on_written = () => {};
        let on_full = () => {};
        let on_error = (error) => console.error(error);
        let describe = () => new Map();

        // Counts a write of about `bytes` against room_bytes; throws as a
        // browser out of room does.
        function take_room(bytes) {
            if (room_used + bytes > room_bytes) {
                throw new DOMException('no room left for this page', 'QuotaExceededError');
            }
            room_used += bytes;
        }

        // Runs job(), which returns a transaction's promise, after every
        // earlier job; a refusal for room marks the store full.
        function enqueue(job) {
            const run = queue.then(job).catch((error) => {
                if (is_quota_error(error)) {
                    if (!full) {
                        full = true;
                        on_full();
                    }
                    return false;
                }
                throw error;
            });
            queue = run.catch(() => {});
            return run;
        }

        // Everything kept, for a resume: unfinished transfers with their
        // header and frames (older than a week: deleted, with a note), and
        // the finished files not yet saved (saved ones are deleted). A record
        // that cannot be read (a crash mid-write, an older page's bug) is
        // deleted with a note; the rest is resumed.
        async function load() {
            const tx = db.transaction(['transfers', 'frames', 'files'], 'readwrite');
            const transfers = await done(tx.objectStore('transfers').getAll());
            const files = await done(tx.objectStore('files').getAll());
            const kept = [];
            for (const t of transfers) {
                if (!is_transfer_record(t)) {
                    delete_transfer(tx, t.id);
                    notes.push('A transfer kept on this device could not be read and was dropped.');
                    continue;
                }
                if (now_ms - t.last_seen_ms > forget_after_ms) {
                    delete_transfer(tx, t.id);
                    notes.push(`${t.name}: not seen for a week; what was received of it is cleared.`);
                    continue;
                }
                const record = { ...t, header: t.header instanceof Uint8Array ? t.header : null };
                records.set(t.id, record);
                kept.push({ ...record, frames: await load_frames(tx, t) });
            }
            const unsaved = [];
            for (const f of files) {
                if (!is_file_record(f)) {
                    notes.push(`${typeof f.name === 'string' ? f.name : 'A file'}: the received file ` +
                        'kept on this device could not be read and was dropped; it is received again.');
                }
                if (!is_file_record(f) || f.saved) {
                    tx.objectStore('files').delete(f.id);
                } else {
                    unsaved.push(f);
                }
            }
            await committed(tx);
            return { transfers: kept, files: unsaved };
        }

        // The frames kept for transfer record t; batches that cannot be
        // unpacked are deleted, with a note.
        async function load_frames(tx, t) {
            const index = tx.objectStore('frames').index('transfer');
            const keys = await done(index.getAllKeys(t.id));
            const batches = await done(index.getAll(t.id));
            const frames = [];
            let dropped = 0;
            batches.forEach((batch, i) => {
                if (batch && batch.packed instanceof Uint8Array) {
                    frames.push(...unpack(batch.packed));
                } else {
                    tx.objectStore('frames').delete(keys[i]);
                    dropped++;
                }
            });
            if (dropped > 0) {
                notes.push(`${t.name}: ${dropped} kept record${dropped > 1 ? 's' : ''} could not be ` +
                    `read and ${dropped > 1 ? 'were' : 'was'} dropped; the rest is resumed.`);
            }
            return frames;
        }

        function delete_transfer(tx, transfer_id) {
            records.delete(transfer_id);
            tx.objectStore('transfers').delete(transfer_id);
            const frames = tx.objectStore('frames');
            frames.index('transfer').getAllKeys(transfer_id).onsuccess = (event) => {
                for (const key of event.target.result) {
                    frames.delete(key);
                }
            };
        }

        // Queues a copy of one frame the core accepted as new. A header frame
        // becomes the transfer's header and is kept among its frames too (its
        // slices of coded points are part of the file); either way it counts
        // as one frame queued and, once on disk, one written.
        function keep_frame(transfer_id, bytes, is_header) {
            if (full) {
                return;
            }
            const started = performance.now();
            let entry = pending.get(transfer_id);
            if (!entry) {
                entry = { frames: [], header: null };
                pending.set(transfer_id, entry);
            }
            const copy = bytes.slice();
            if (is_header) {
                entry.header = copy;
            }
            entry.frames.push(copy);
            pending_frames++;
            counts.queued++;
            if (pending_frames >= batch_frames) {
                flush_in_background();
            } else if (batch_timer === null) {
                batch_timer = setTimeout(flush_in_background, batch_delay_ms);
            }
            counts.busy_ms += performance.now() - started;
        }

        // Writes the queued frames now; resolves once they are written.
        function flush() {
            clearTimeout(batch_timer);
            batch_timer = null;
            const batch = pending;
            const frames = pending_frames;
            pending = new Map();
            pending_frames = 0;
            if (batch.size === 0) {
                return queue;
            }
            const started = performance.now();
            const described = describe();
            counts.busy_ms += performance.now() - started;
            return enqueue(() => write_batch(batch, frames, described));
        }

        function flush_in_background() {
            flush().catch((error) => on_error(error));
        }

        // described: transfer id -> {name, bytes, share} (name null while
        // the core has no header), as the core sees them when the batch is cut.
        async function write_batch(batch, frames, described) {
            const started = performance.now();
            take_room(frames * 300);
            const tx = db.transaction(['transfers', 'frames'], 'readwrite');
            for (const [id, entry] of batch) {
                const old = records.get(id) || { id, header: null, name: null, bytes: 0 };
                const info = described.get(id) || { name: null, bytes: 0, share: 0 };
                const record = {
                    id,
                    header: entry.header || old.header,
                    name: info.name || old.name || 'a file',
                    bytes: info.bytes || old.bytes,
                    share: info.share,
                    last_seen_ms: Date.now(),
                };
                records.set(id, record);
                tx.objectStore('transfers').put(record);
                if (entry.frames.length > 0) {
                    tx.objectStore('frames').add({ transfer: id, packed: pack(entry.frames) });
                }
            }
            counts.busy_ms += performance.now() - started;
            await committed(tx);
            counts.written += frames;
            counts.write_ms += performance.now() - started;
            on_written();
            return true;
        }

        // A transfer that finished: its frames are deleted and the file kept
        // until saved or dismissed. Resolves to the kept Blob (read back, so
        // it lives on disk, not in memory), or null when there is no room.
        // file: the file's bytes, as a Blob.
        function finish(transfer_id, name, file) {
            drop_pending(transfer_id);
            return enqueue(async () => {
                take_room(file.size);
                const tx = db.transaction(['transfers', 'frames', 'files'], 'readwrite');
                delete_transfer(tx, transfer_id);
                tx.objectStore('files').put({
                    id: transfer_id, name, size: file.size, saved: false,
                    blob: new Blob([file], { type: 'application/octet-stream' }),
                    finished_ms: Date.now(),
                });
                await committed(tx);
                const read = db.transaction('files', 'readonly').objectStore('files').get(transfer_id);
                return (await done(read)).blob;
            }).then((blob) => blob || null);
        }

        function drop_pending(transfer_id) {
            const entry = pending.get(transfer_id);
            if (entry) {
                pending_frames -= entry.frames.length + (entry.header ? 1 : 0);
                pending.delete(transfer_id);
            }
        }

        // A transfer whose kept frames are of no more use (its file failed
        // its check, say).
        function drop_transfer(transfer_id) {
            drop_pending(transfer_id);
            return enqueue(() => {
                const tx = db.transaction(['transfers', 'frames'], 'readwrite');
                delete_transfer(tx, transfer_id);
                return committed(tx);
            });
        }

        // The user saved the file: it is deleted on the next start (now, its
        // Blob may still be downloading). When there is no room to mark it,
        // it is deleted now rather than offered again after a reload (a
        // delete needs no room; the page's Blob stays readable).
        function mark_saved(transfer_id) {
            return enqueue(async () => {
                take_room(64);
                const tx = db.transaction('files', 'readwrite');
                const files = tx.objectStore('files');
                const file = await done(files.get(transfer_id));
                if (file) {
                    files.put({ ...file, saved: true });
                }
                return committed(tx);
            }).then((marked) => (marked === false ? dismiss(transfer_id) : marked));
        }

        function dismiss(transfer_id) {
            return enqueue(() => {
                const tx = db.transaction('files', 'readwrite');
                tx.objectStore('files').delete(transfer_id);
                return committed(tx);
            });
        }

        // Forgets everything kept; frames arriving later are kept again.
        function clear() {
            pending = new Map();
            pending_frames = 0;
            records.clear();
            full = false;
            return enqueue(() => {
                const tx = db.transaction(['transfers', 'frames', 'files'], 'readwrite');
                for (const name of ['transfers', 'frames', 'files']) {
                    tx.objectStore(name).clear();
                }
                return committed(tx);
            });
        }

        // Lets go of the database (before it is deleted); the store is of no
        // more use.
        function close() {
            clearTimeout(batch_timer);
            pending = new Map();
            pending_frames = 0;
            db.close();
        }

        return {
            notes, counts, load, keep_frame, flush, finish, drop_transfer, mark_saved, dismiss, clear,
            close,
            is_full: () => full,
            // callback() -> Map of transfer id -> {name, bytes, share}.
            describe_with: (callback) => { describe = callback; },
            on_written: (callback) => { on_written = callback; },
            on_full: (callback) => { on_full = callback; },
            // callback(error): a batch written in the background failed
            // (for a reason other than room).
            on_error: (callback) => { on_error = callback; },
        };
    }

    return { open_store, delete_all, pack, unpack };
})();
