// SPDX-License-Identifier: MIT
// What the page shows over the camera: the status line, one progress row per
// file being received (with the time left), the capture report behind the
// Details switch, its advice first in plain words, and what is kept on the
// device (the space used, lines about what was resumed or dropped). Only DOM
// updates and the wording here; no camera, no decoding, no file bytes
// (files.js).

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

export function format_time_left(seconds) {
    if (seconds < 60) {
        return `about ${Math.max(1, Math.round(seconds))} s left`;
    }
    return `about ${Math.round(seconds / 60)} min left`;
}

export function show_status(text, is_error = false) {
    const status = document.getElementById('status');
    if (status.textContent !== text) {
        status.textContent = text;
    }
    status.classList.toggle('error', is_error);
}

// Camera frames the decoder looked at, and those of them with a code read.
export function show_rate(looked_at_per_s, with_code_per_s) {
    const looked_at = looked_at_per_s.toFixed(1), with_code = with_code_per_s.toFixed(1);
    document.getElementById('rate').textContent =
        `camera frames: ${looked_at}/s looked at, ${with_code}/s with a code read`;
}

// The capture report's advice line ("advice: ...", as qrbeam-recv prints
// it) sorted into what a person holding the phone can do about it.
export function advice_kind(lines) {
    const advice = lines.find((line) => line.startsWith('advice: ')) || '';
    const kinds = [
        ['no_code', ['no QR code was found']],
        ['too_small', ['too small to read', 'too few to read']],
        ['too_fast', ['faster than the camera', 'mix two sender frames']],
        ['lost', ['many frames are lost']],
        ['speed_up', ['send larger frames', 'send faster']],
    ];
    for (const [kind, phrases] of kinds) {
        if (phrases.some((phrase) => advice.includes(phrase))) {
            return kind;
        }
    }
    return advice ? 'good' : null;
}

const plain_advice = {
    no_code: 'No code seen yet: point the camera at the sending screen.',
    too_small: 'Move closer or zoom in: the code looks too small to read.',
    too_fast: 'The sender changes codes faster than this camera films. Slow it down on the ' +
        'computer (the setting is named below).',
    lost: 'Hold the phone steady, avoid glare, and let the code fill more of the frame.',
    speed_up: 'Reading well: the sender could send more each second (the setting is named below).',
    good: 'All is well: keep the code inside the frame.',
};

// What limits the capture: one sentence of advice in plain words, then the
// core's lines (rates, pixels per module, what became of the frames).
export function show_capture(lines) {
    const kind = advice_kind(lines);
    document.getElementById('advice').textContent = kind ? plain_advice[kind] : '';
    document.getElementById('capture').textContent = lines.join('\n');
}

// The file being received, for the status line.
export function receiving_text(transfer, seconds_left) {
    if (!transfer.header) {
        return 'Reading codes: waiting for the file\'s name';
    }
    const parts = [`Receiving ${transfer.name}`, `${Math.floor(percent_of(transfer))}%`];
    if (seconds_left !== null) {
        parts.push(format_time_left(seconds_left));
    }
    return parts.join(' - ');
}

function percent_of(t) {
    return t.seen + t.needed > 0 ? (100 * t.seen) / (t.seen + t.needed) : 0;
}

function transfer_row(list, id) {
    let row = list.querySelector(`li[data-id="${id}"]`);
    if (!row) {
        row = document.createElement('li');
        row.dataset.id = String(id);
        const line = document.createElement('div');
        line.className = 'line';
        const name = document.createElement('span');
        name.className = 'name';
        const detail = document.createElement('span');
        detail.className = 'detail';
        line.append(name, detail);
        const bar = document.createElement('progress');
        bar.max = 100;
        row.append(line, bar);
        list.append(row);
    }
    return row;
}

function set_text(element, text) {
    if (element.textContent !== text) {
        element.textContent = text;
    }
}

// One row per file on its way: name, percentage, time left, and a progress
// bar named after the file. transfers: the core's list; finished: ids handed
// out already; seconds_left(t): the estimate, or null while unknown.
export function show_transfers(transfers, finished, seconds_left) {
    const list = document.getElementById('transfers');
    const shown = new Set();
    for (const t of transfers) {
        if (finished.has(t.id)) {
            continue;
        }
        shown.add(String(t.id));
        const row = transfer_row(list, t.id);
        const [name, detail] = row.querySelectorAll('span');
        const bar = row.querySelector('progress');
        if (!t.header) {
            set_text(name, 'A file');
            set_text(detail, `waiting for its name, ${t.seen} codes read`);
            bar.removeAttribute('value');
            bar.setAttribute('aria-label', 'A file, waiting for its name');
            continue;
        }
        const left = seconds_left(t);
        const percent = percent_of(t);
        set_text(name, t.name);
        // A file whose size was unknown when sending began has every frame
        // before its SHA-256 arrives in a last header.
        const waiting_hash = !t.hash && t.needed === 0;
        // Every frame is here; the decode worker rebuilds its last blocks.
        const rebuilding = t.hash && t.needed === 0 && t.decoding > 0;
        set_text(detail, waiting_hash ? `${format_size(t.bytes)} - waiting for its SHA-256`
            : rebuilding ? `${format_size(t.bytes)} - every code read, rebuilding`
                : `${format_size(t.bytes)} - ${Math.floor(percent)}%` +
                (left === null ? '' : ` - ${format_time_left(left)}`));
        bar.value = percent;
        bar.setAttribute('aria-label', `Receiving ${t.name}`);
    }
    for (const row of [...list.children]) {
        if (!shown.has(row.dataset.id)) {
            row.remove();
        }
    }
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
