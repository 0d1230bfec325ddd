// SPDX-License-Identifier: MIT
// What the page shows: the status line, the rate of frames, the capture
// report, one progress row per file being received, and the list of finished
// files with their Save links. Only DOM updates here; no camera, no decoding.

function format_size(bytes) {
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

// Camera frames the decoder looked at, and those of them with a code read.
export function show_rate(looked_at_per_s, with_code_per_s) {
    const looked_at = looked_at_per_s.toFixed(1), with_code = with_code_per_s.toFixed(1);
    document.getElementById('rate').textContent =
        `camera frames: ${looked_at}/s looked at, ${with_code}/s with a code read`;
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
                (t.hash || t.needed > 0 ? `${t.needed} more frames needed` : 'waiting for its SHA-256');
            row.append(bar);
        }
        list.append(row);
    }
}

// Adds a finished file with a Save link that downloads it under its safe name.
export function add_file(name, bytes) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.textContent = `Save ${name}`;
    const row = document.createElement('li');
    row.append(link, ` (${format_size(bytes.byteLength)})`);
    document.getElementById('files').append(row);
}

export function describe_too_large(file, limit_bytes) {
    return `'${file.name}' (${format_size(file.bytes)}) is larger than this page's limit of ` +
        `${format_size(limit_bytes)}; use qrbeam-recv on a computer for it.`;
}
