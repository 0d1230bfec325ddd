// SPDX-License-Identifier: MIT
// Save names of received files: the core has made each name safe already;
// here a name given earlier in this page's life gets a number, as qrbeam-recv
// numbers a name already taken in its folder (make_numbered_name in
// src/receiver_core/safe_name.cpp): "photo.jpg" -> "photo-1.jpg", "notes" ->
// "notes-1", ".profile" -> ".profile-1".

export function numbered_name(name, n) {
    const dot = name.lastIndexOf('.');
    if (dot <= 0) {
        return `${name}-${n}`;
    }
    return `${name.slice(0, dot)}-${n}${name.slice(dot)}`;
}

// The first of name, name-1, name-2... not in taken (a Set), which then
// holds it.
export function unique_name(name, taken) {
    let candidate = name;
    for (let n = 1; taken.has(candidate); n++) {
        candidate = numbered_name(name, n);
    }
    taken.add(candidate);
    return candidate;
}
