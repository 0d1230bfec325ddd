// SPDX-License-Identifier: MIT
// Safe file names from the untrusted name a transfer carries: one path
// component that cannot leave a folder, hide an extension or upset a
// terminal. Pure string functions, no file system: qrbeam-recv and the web
// page (a download's name) both build from this file.
#pragma once

#include <cstddef>
#include <string>

namespace qrbeam::receiver {

// Longest name we write, in bytes; leaves room below NAME_MAX for a number.
constexpr std::size_t max_safe_name_bytes = 200;

// Turns the name carried by a transfer into a single safe path component: the
// last component after any '/' or '\\', control characters, invisible format characters
// (zero-width spaces, direction marks, the byte order mark) and invalid UTF-8
// replaced by '_', cut to max_safe_name_bytes. An empty result, "." or ".."
// becomes `fallback` (itself assumed safe).
std::string make_safe_file_name(std::string const& sent_name, std::string const& fallback);

// The n-th alternative to `name` when it is taken: "photo.jpg" -> "photo-1.jpg",
// "notes" -> "notes-1", ".profile" -> ".profile-1".
std::string make_numbered_name(std::string const& name, int n);

} // namespace qrbeam::receiver
