// SPDX-License-Identifier: MIT
// The list of received files and of the files that did not come: each
// finished file has a large Save link (a[download] on a blob), Share where
// the browser can share files, and Dismiss; while more than one file is
// listed and one is unsaved, Save all (and Share all, where the browser can
// share those files together) sit below the list. A refused or failed file
// stays listed with its reason. A finished file's bytes are held only until it is
// saved (then a little longer, for the download to read them) or dismissed:
// its object URL is then revoked and the worker told (on_file_events), so
// a file in memory frees its share of the budget; a file kept on the device
// is also told saved or dismissed, so storage lets it go in turn.

import { unique_name } from './names.js';
import { format_size } from './view.js';

// Time a download is given to read a saved file's blob before it is revoked.
const release_after_save_ms = 20000;
// Rows of refused and failed files kept, as the core keeps its refusals.
const problems_kept = 64;

const taken_names = new Set();
// Row of each file whose bytes are still held -> {id, url, file, link}.
const held = new Map();
let events = { saved: () => {}, dismissed: () => {}, released: () => {} };

// Types a share sheet accepts by extension; others go as plain bytes.
const share_types = {
    csv: 'text/csv', gif: 'image/gif', jpeg: 'image/jpeg', jpg: 'image/jpeg', json: 'application/json',
    mp3: 'audio/mpeg', mp4: 'video/mp4', pdf: 'application/pdf', png: 'image/png', txt: 'text/plain',
    wav: 'audio/wav', webm: 'video/webm', webp: 'image/webp', zip: 'application/zip',
};

function type_of(name) {
    const dot = name.lastIndexOf('.');
    return (dot > 0 && share_types[name.slice(dot + 1).toLowerCase()]) || 'application/octet-stream';
}

// callbacks: saved(id) when a file's Save is used, dismissed(id) when it is
// dismissed, released(id) each time a held file's bytes are let go.
export function on_file_events(callbacks) {
    events = { ...events, ...callbacks };
}

function name_line(name, detail) {
    const line = document.createElement('div');
    line.className = 'line';
    const label = document.createElement('span');
    label.className = 'name';
    label.textContent = name;
    const extra = document.createElement('span');
    extra.className = 'detail';
    extra.textContent = detail;
    line.append(label, extra);
    return line;
}

function button(text, label, action) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.setAttribute('aria-label', label);
    b.addEventListener('click', action);
    return b;
}

function note(row, text) {
    let p = row.querySelector('.note');
    if (!p) {
        p = document.createElement('p');
        p.className = 'note';
        row.append(p);
    }
    p.textContent = text;
}

// Lets go of a row's bytes: the blob's URL is revoked, Save and Share go.
function release(row) {
    const entry = held.get(row);
    if (!entry) {
        return;
    }
    held.delete(row);
    URL.revokeObjectURL(entry.url);
    entry.file = null;
    entry.link.remove();
    row.querySelector('.share')?.remove();
    events.released(entry.id);
    update_all_buttons();
}

function dismiss(row, id) {
    release(row);
    row.remove();
    update_all_buttons();
    events.dismissed(id);
}

function on_save(row, id) {
    if (row.classList.contains('saved')) {
        return;
    }
    row.classList.add('saved');
    events.saved(id);
    note(row, 'Saved to your downloads.');
    setTimeout(() => release(row), release_after_save_ms);
    update_all_buttons();
}

function can_share(files) {
    return files.length > 0 && !!navigator.canShare && navigator.canShare({ files });
}

async function share(files) {
    try {
        await navigator.share({ files });
    } catch {
        // Cancelled by the user, or refused: the files stay listed either way.
    }
}

// Lists a finished file (a Blob, which the list then owns) under its safe
// name, numbered when that name was given already; id is its transfer's, as
// the callbacks get it. Returns the name it is saved under.
export function add_file(name, blob, id) {
    const save_name = unique_name(name, taken_names);
    const url = URL.createObjectURL(blob);
    const row = document.createElement('li');
    row.className = 'done';
    const link = document.createElement('a');
    link.className = 'button save';
    link.href = url;
    link.download = save_name;
    link.textContent = 'Save';
    link.setAttribute('aria-label', `Save ${save_name}`);
    link.addEventListener('click', () => on_save(row, id));
    const entry = { id, url, file: new File([blob], save_name, { type: type_of(save_name) }), link };
    const actions = document.createElement('div');
    actions.className = 'actions';
    actions.append(link);
    if (can_share([entry.file])) {
        const share_button = button('Share', `Share ${save_name}`, () => share([entry.file]));
        share_button.classList.add('share');
        actions.append(share_button);
    }
    const dismiss_button = button('Dismiss', `Dismiss ${save_name}`, () => dismiss(row, id));
    dismiss_button.classList.add('dismiss');
    actions.append(dismiss_button);
    row.append(name_line(save_name, format_size(blob.size)), actions);
    held.set(row, entry);
    document.getElementById('files').prepend(row);
    update_all_buttons();
    return save_name;
}

// Lists a file that did not come (refused, failed, waiting for room) with
// its reason; key identifies the row for replace_problem/remove_problem.
export function add_problem(key, name, reason) {
    remove_problem(key);
    const row = document.createElement('li');
    row.className = 'problem';
    row.dataset.key = key;
    const text = document.createElement('p');
    text.className = 'reason';
    text.textContent = reason;
    const actions = document.createElement('div');
    actions.className = 'actions';
    const dismiss_button = button('Dismiss', `Dismiss the message about ${name}`, () => row.remove());
    dismiss_button.classList.add('dismiss');
    actions.append(dismiss_button);
    row.append(name_line(name, ''), text, actions);
    const list = document.getElementById('files');
    list.prepend(row);
    const problems = list.querySelectorAll('li.problem');
    for (let i = problems_kept; i < problems.length; i++) {
        problems[i].remove();
    }
}

export function remove_problem(key) {
    for (const row of document.querySelectorAll('#files li.problem')) {
        if (row.dataset.key === key) {
            row.remove();
        }
    }
}

// Takes every received file off the list (their bytes let go), leaving the
// files that did not come.
export function remove_files() {
    for (const row of document.querySelectorAll('#files li.done')) {
        release(row);
        row.remove();
    }
    update_all_buttons();
}

function unsaved_links() {
    return [...held.entries()].filter(([row]) => !row.classList.contains('saved')).map(([, e]) => e.link);
}

// The files whose bytes are still held, oldest first, for Share all.
function held_files() {
    return [...held.values()].map((e) => e.file);
}

// Save all (and Share all) stay while more than one file is listed and one
// of them is unsaved.
function update_all_buttons() {
    const shown = document.querySelectorAll('#files li.done').length > 1 && unsaved_links().length > 0;
    document.getElementById('all-files').hidden = !shown;
    document.getElementById('save-all').hidden = !shown;
    document.getElementById('share-all').hidden = !shown || !can_share(held_files());
}

// Saves every file not saved yet, oldest first.
export function save_all() {
    for (const link of unsaved_links()) {
        link.click();
    }
}

// Offers every file still held to the share sheet at once.
export function share_all() {
    share(held_files());
}
