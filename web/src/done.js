// SPDX-License-Identifier: MIT
// When receiving is over: every transfer seen is complete, nothing new came
// for a few seconds, and either the sender has come round to a file already
// received, or it held its last frame as in its pause and then showed
// nothing (its run ended), or no code was read for a while. A few quiet seconds alone
// would not do: the sender holds a file's last frame for seconds before it
// shows the next file, whose codes the page has not seen yet. Coming round
// is a received file's data frames, then header frames of a received file,
// as a looping sender starts each pass; header frames alone are no sign,
// since a small file is complete within its own header phase, which goes on.
// Pure: no DOM, no clock of its own (the caller passes the time), so node
// tests it; the page decides what "done" turns off.

// Nothing new for this long (seconds).
export const quiet_s = 2;
// Header frames of a received file read this long, no data frame between,
// at least two of them different: the sender started that file over. (The
// header copies among a file's data frames come one at a time.)
export const round_s = 0.5;
// No code read at all for this long: the sender stopped (its window
// closed), or the camera looks elsewhere. A sender that is on never shows
// nothing: in its pause between files it holds the last frame.
export const no_code_s = 4;
// One code held this long is the sender's pause after a file (3 s); codes
// stopping for held_gone_s right after it is the sender ending its run.
export const held_s = 2.5;
export const held_gone_s = 1;

// A watch started at now_s (seconds): it counts as something new then.
// past_data: a received file's data frame was read since the last new
// thing; round: the header frames of received files read since then, in a
// row, {since_s, keys}, or null.
// held: the code read last, {key, since_s}, or null.
export function new_watch(now_s) {
    return { last_new_s: now_s, last_code_s: now_s, past_data: false, round: null, held: null };
}

// Something new came at now_s: a frame the core took, or a file.
export function note_new(w, now_s) {
    w.last_new_s = now_s;
    w.past_data = false;
    w.round = null;
}

// A code read at now_s: header (a header frame), received (its transfer's
// file is received already) and key (its payload's hash, to tell frames
// apart).
export function note_code(w, now_s, { header, received, key }) {
    w.last_code_s = now_s;
    if (w.held === null || w.held.key !== key) {
        w.held = { key, since_s: now_s };
    }
    if (!header || !received) {
        w.past_data = w.past_data || received;
        w.round = null;
    } else if (!w.past_data) {
        // Still the header phase the file completed in.
    } else if (w.round === null) {
        w.round = { since_s: now_s, keys: new Set([key]) };
    } else {
        w.round.keys.add(key);
    }
}

// Whether receiving is over at now_s. open: transfers seen and not complete;
// received: files received.
export function is_done(w, now_s, { open, received }) {
    if (received === 0 || open > 0 || now_s - w.last_new_s < quiet_s) {
        return false;
    }
    const came_round = w.round !== null && w.round.keys.size >= 2 && now_s - w.round.since_s >= round_s;
    const quiet_for = now_s - w.last_code_s;
    const ended = w.held !== null && w.last_code_s - w.held.since_s >= held_s && quiet_for >= held_gone_s;
    return came_round || ended || quiet_for >= no_code_s;
}
