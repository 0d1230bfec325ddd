// SPDX-License-Identifier: MIT
// What the page shows: the status line, the rate of frames, the capture
// report, one progress row per file being received, and the list of finished
// files with their Save links, and what is kept on the device (a line with
// the space used, the storage's notes). Only DOM updates here; no camera, no
// decoding.

export function format_size(bytes) {
    const units = ['bytes', 'KB', 'MB', 'GB'];
    let value = bytes;
    let unit = 0;
    while (value >= 1000 && unit < units.length - 1) {
        value /= 1000;
        unit++;
    }
    return unit === 0 ? `${bytes} bytes` : `${value.toFixed(1)} ${units[unit]}`;
}

export function show_status(text, is_error = false) {
    const status = document.getElementById('status');
    status.textContent = text;
    status.classList.toggle('error', is_error);
}

export function show_rate(read_per_s, decoded_per_s) {
    document.getElementById('rate').textContent =
        `camera frames: ${read_per_s.toFixed(1)}/s read, ${decoded_per_s.toFixed(1)}/s with a code`;
}

// What limits the capture: the camera's and the sender's rates, pixels per
// module, what became of the frames that showed a code, and one line of
// advice (the core's lines, as qrbeam-recv prints them).
export function show_capture(lines) {
    document.getElementById('capture').textContent = lines.join('\n');
}

// transfers: the core's status list; finished: ids already saved.
export function show_transfers(transfers, finished) {
    const list = document.getElementById('transfers');
    list.replaceChildren();
    for (const t of transfers) {
        if (finished.has(t.id)) {
            continue;
        }
        const row = document.createElement('li');
        if (!t.header) {
            row.textContent = `a file (waiting for its name): ${t.seen} frames`;
        } else {
            const percent = t.seen + t.needed > 0 ? (100 * t.seen) / (t.seen + t.needed) : 0;
            const bar = document.createElement('progress');
            bar.max = 100;
            bar.value = percent;
            row.textContent = `${t.name}, ${format_size(t.bytes)}: ${Math.floor(percent)}%, ` +
                `${t.needed} more frames needed`;
            row.append(bar);
        }
        list.append(row);
    }
}

// Adds a finished file (a Blob) with a Save link that downloads it under its
// safe name, and a Dismiss button. on_save runs when the link is clicked,
// on_dismiss after the row is gone.
export function add_file(name, blob, on_save = () => {}, on_dismiss = () => {}) {
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.textContent = `Save ${name}`;
    link.addEventListener('click', on_save);
    const dismiss = document.createElement('button');
    dismiss.type = 'button';
    dismiss.className = 'dismiss';
    dismiss.textContent = 'Dismiss';
    const row = document.createElement('li');
    dismiss.addEventListener('click', () => {
        row.remove();
        URL.revokeObjectURL(url);
        on_dismiss();
    });
    row.append(link, ` (${format_size(blob.size)}) `, dismiss);
    document.getElementById('files').append(row);
}

export function remove_files() {
    for (const link of document.querySelectorAll('#files a[download]')) {
        URL.revokeObjectURL(link.href);
    }
    document.getElementById('files').replaceChildren();
}

// The storage line: what this page keeps on the device.
export function show_storage(text) {
    document.getElementById('storage-use').textContent = text;
}

// One line about what was kept: resumed, dropped, storage full.
export function add_note(text, is_error = false) {
    const line = document.createElement('li');
    line.textContent = text;
    line.classList.toggle('error', is_error);
    document.getElementById('notes').append(line);
}

export function describe_too_large(file, limit_bytes) {
    return `'${file.name}' (${format_size(file.bytes)}) is larger than this page's limit of ` +
        `${format_size(limit_bytes)}; use qrbeam-recv on a computer for it.`;
}
