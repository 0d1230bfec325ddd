// SPDX-License-Identifier: MIT
// What the page shows over the camera: the status line, one progress row per
// file being received (with the time left), the capture report behind the
// Details switch, its advice first in plain words, and what is kept on the
// device (the space used, lines about what was resumed or dropped). Only DOM
// updates and the wording here; no camera, no decoding, no file bytes
// (files.js).

// A line break never parts a number from its unit: they are joined by a
// no-break space (U+00A0).
const nbsp = '\u00a0';

export function format_size(bytes) {
    const units = ['bytes', 'KB', 'MB', 'GB'];
    let value = bytes;
    let unit = 0;
    while (value >= 1000 && unit < units.length - 1) {
        value /= 1000;
        unit++;
    }
    return unit === 0 ? `${bytes}${nbsp}bytes` : `${value.toFixed(1)}${nbsp}${units[unit]}`;
}

// Between the parts of a progress line: a line may break before the dash,
// never between it and the number after it. A no-break space alone does not
// hold after a hyphen (line breaking allows a break there), so a word joiner
// (U+2060, unseen) ties the two.
const part_separator = ` -\u2060${nbsp}`;

export function format_time_left(seconds) {
    if (seconds < 60) {
        return `about ${Math.max(1, Math.round(seconds))}${nbsp}s left`;
    }
    return `about ${Math.round(seconds / 60)}${nbsp}min left`;
}

// The status line, and what it stands for in its data-state: 'idle' (not
// started), 'receiving' (the camera on), 'stopped', 'done' or 'error'; tests
// and styles read it.
export function show_status(text, state, is_error = false) {
    const status = document.getElementById('status');
    if (status.textContent !== text) {
        status.textContent = text;
    }
    if (status.dataset.state !== state) {
        status.dataset.state = state;
    }
    status.classList.toggle('error', is_error);
}

// The one rate line in Details, per second: the camera's pictures the page
// looked at and those with a code read; the camera's own rate only where it
// gave clearly more (a busy phone). The capture report's figures stay folded.
export function rate_text(camera_per_s, looked_at_per_s, with_code_per_s) {
    const [camera, looked_at, with_code] = [camera_per_s, looked_at_per_s, with_code_per_s]
        .map((rate) => Math.round(rate));
    if (camera === 0) {
        return 'No pictures from the camera.';
    }
    return `Reading ${looked_at}${nbsp}pictures a second, codes in ${with_code}` +
        (is_phone_busy(camera_per_s, looked_at_per_s) ? ` (the camera takes ${camera})` : '') + '.';
}

export function show_rate(camera_per_s, looked_at_per_s, with_code_per_s) {
    document.getElementById('rate').textContent = rate_text(camera_per_s, looked_at_per_s,
        with_code_per_s);
}

// A phone that looks at clearly fewer camera frames than its camera
// delivers is busy: it misses sender frames however slowly the sender goes.
export function is_phone_busy(camera_per_s, looked_at_per_s) {
    return camera_per_s >= 5 && looked_at_per_s < 0.8 * camera_per_s;
}

// The capture report's advice in the page's own words, by its kind (the
// core's Advice_kind, capture_stats.h): status, a few words for the status
// line while no code is read (null: the usual aim), and words(advice), the
// sentence leading Details, given the advice's figures (frame_bytes and
// sender_fps: the sender's -q and -s to use, 0 when not named). A sentence
// says where to act: on this phone, or on the computer that sends.
const on_computer = (options) => `On the computer, start qrbeam with ${options}`;

const advice_by_kind = {
    no_code: {
        status: null,
        words: () => 'No code seen yet: point the camera at the codes on the sending screen.',
    },
    too_small: {
        status: 'Move closer',
        words: (a) => 'Move closer or zoom in: the codes look too small to read.' +
            (a.frame_bytes > 0 ? ` Or: ${on_computer(`-q ${a.frame_bytes}`)} to send larger squares.` : ''),
    },
    some_too_small: {
        status: 'Move closer',
        words: (a) => `Move closer or zoom in: ${Math.round(100 * a.share)}% of the codes look ` +
            'too small to read.',
    },
    sender_too_fast: {
        status: 'The sender is too fast for this camera: see Details',
        words: (a) => 'The codes change faster than this camera films them. ' +
            `${on_computer(`-s ${a.sender_fps}`)} to slow them down.`,
    },
    mostly_mixed: {
        status: 'The sender is too fast for this camera: see Details',
        words: (a) => 'Most pictures catch two codes at once. ' +
            `${on_computer(`-s ${a.sender_fps}`)} to slow them down.`,
    },
    blurred: {
        status: 'Hold steady, or move closer',
        words: (a) => `The code looks blurred or grainy in ${Math.round(100 * a.share)}% of the ` +
            (a.frame_bytes > 0
                ? `pictures: move closer. Or: ${on_computer(`-q ${a.frame_bytes}`)} to send larger squares.`
                : 'pictures: hold the phone steady and let it focus.'),
    },
    frames_lost: {
        status: 'Hold steady',
        words: () => 'Hold the phone steady, avoid glare, and let the code fill more of the frame.',
    },
    send_more: {
        status: null,
        words: (a) => 'Reading well. ' + on_computer([a.frame_bytes > 0 ? `-q ${a.frame_bytes}` : '',
            a.sender_fps > 0 ? `-s ${a.sender_fps}` : ''].filter(Boolean).join(' ')) + ' to send faster.',
    },
    settings_suit: {
        status: null,
        words: () => 'All is well: keep the code inside the frame.',
    },
    // The page's own: the phone looks at fewer frames than its camera gives.
    busy: {
        status: 'This phone is too busy to keep up: see Details',
        words: () => 'This phone is too busy to look at every camera frame: close other apps and ' +
            'tabs, use the hosted page rather than a saved copy, or a lower camera resolution. ' +
            'Slowing the sender would not help.',
    },
};

// The core's advice, where a busy phone (is_phone_busy) is what limits: the
// core judges the sender's speed by the frames the page looked at, so its
// advice about the speed, or that all is well, would point the wrong way.
export function page_advice(advice, phone_busy) {
    const about_speed = ['sender_too_fast', 'mostly_mixed', 'send_more', 'settings_suit'];
    return advice && phone_busy && about_speed.includes(advice.kind) ? { kind: 'busy' } : advice;
}

// The advice's sentence for Details; '' without advice or for a kind this
// page has no words for.
export function advice_words(advice) {
    const known = advice && advice_by_kind[advice.kind];
    return known ? known.words(advice) : '';
}

// The advice's few words for the status line, or null for the usual aim.
export function advice_status(advice) {
    const known = advice && advice_by_kind[advice.kind];
    return known ? known.status : null;
}

// What limits the capture: one sentence of advice in plain words, then the
// core's figures (rates, pixels per module, what became of the frames).
export function show_capture(lines, advice) {
    document.getElementById('advice').textContent = advice_words(advice);
    document.getElementById('capture').textContent = keep_units(lines.join('\n'));
}

// A report's figures kept with the word after them ("5.2 pixels", "23.0
// frames/s") when its lines wrap on a narrow screen.
export function keep_units(text) {
    return text.replace(/(\d) (?=[A-Za-z%/])/g, `$1${nbsp}`);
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
    return parts.join(part_separator);
}

// The status line while the camera reads codes of a file received already.
export function again_text(name) {
    return `${name} again: already received`;
}

// The status line before Start, after a reload with a file part-way.
export function go_on_text(transfer) {
    return `Press Start to go on with ${transfer.name} (${Math.floor(percent_of(transfer))}%)`;
}

export function percent_of(t) {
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
// out already; seconds_left(t): the estimate, or null while unknown. A row
// showing an estimate carries it in data-seconds-left (whole seconds).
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
            delete row.dataset.secondsLeft;
            continue;
        }
        const left = seconds_left(t);
        const size = format_size(t.bytes);
        const percent = percent_of(t);
        set_text(name, t.name);
        // A file whose size was unknown when sending began has every frame
        // before its SHA-256 arrives in a last header.
        const waiting_hash = !t.hash && t.needed === 0;
        // Every frame is here; the decode worker rebuilds its last blocks.
        const rebuilding = t.hash && t.needed === 0 && t.decoding > 0;
        const shows_left = !waiting_hash && !rebuilding && left !== null;
        set_text(detail, waiting_hash ? `${size}${part_separator}waiting for its SHA-256`
            : rebuilding ? `${size}${part_separator}every code read, rebuilding`
                : `${size}${part_separator}${Math.floor(percent)}%` +
                (shows_left ? `${part_separator}${format_time_left(left)}` : ''));
        if (shows_left) {
            row.dataset.secondsLeft = String(Math.max(1, Math.round(left)));
        } else {
            delete row.dataset.secondsLeft;
        }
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

// One line about what was kept: resumed, dropped, storage full. about_id:
// the transfer it is about (remove_notes_about takes it away), or null.
export function add_note(text, is_error = false, about_id = null) {
    const line = document.createElement('li');
    line.textContent = text;
    line.classList.toggle('error', is_error);
    if (about_id !== null && about_id !== undefined) {
        line.dataset.about = String(about_id);
    }
    document.getElementById('notes').append(line);
}

// Takes away the lines about a transfer whose file arrived or was dismissed.
export function remove_notes_about(id) {
    for (const line of document.querySelectorAll(`#notes li[data-about="${id}"]`)) {
        line.remove();
    }
}

export function describe_too_large(file, limit_bytes) {
    return `'${file.name}' (${format_size(file.bytes)}) is larger than this page's limit of ` +
        `${format_size(limit_bytes)}; use qrbeam-recv on a computer for it.`;
}
