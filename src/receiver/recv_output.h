// SPDX-License-Identifier: MIT
// Where a rebuilt file lands: a safe name inside the output directory, written
// atomically. The name in a frame is untrusted bytes; make_safe_file_name
// (safe_name.h) turns it into one path component that cannot leave the
// directory, and Atomic_file_writer writes to a temporary file beside the
// target and renames it into place only once everything is on disk, never
// over an existing file unless asked to. Nothing here knows frames or
// transfers.
#pragma once

#include "receiver_core/safe_name.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qrbeam::receiver {

// `dir` + "/" + `name`, without doubling a '/' that ends `dir`.
std::string join_path(std::string const& dir, std::string const& name);

// Writes one file into `dir` under a safe `name`. Call write() for each piece
// of content in order, then commit(); a writer destroyed without commit()
// removes its temporary file, so nothing half-written is left. Errors are one
// line naming the path and the reason; after an error only the destructor is
// useful. Any one thread. While a writer holds a temporary file, a signal
// handler can remove it (remove_unfinished_files).
class Atomic_file_writer {
  public:
    Atomic_file_writer() = default;
    ~Atomic_file_writer();
    Atomic_file_writer(Atomic_file_writer const&) = delete;
    Atomic_file_writer& operator=(Atomic_file_writer const&) = delete;

    // Creates the temporary file in `dir`. Returns false and sets error().
    bool open(std::string const& dir, std::string const& name, bool overwrite);
    bool write(uint8_t const* data, std::size_t size);
    // Flushes to disk and renames into place: `name`, or when that exists and
    // overwriting is off, the first free numbered name. Sets final_path().
    bool commit();

    std::string const& error() const { return error_text; }
    std::string const& final_path() const { return committed_path; }

  private:
    void discard();

    int fd = -1;                // temporary file, open until commit or discard
    int unfinished_slot = -1;   // its place among the unfinished files, -1 when none
    std::string dir_path;       // output directory as given
    std::string target_name;    // safe name wanted
    std::string temp_path;      // dir_path + "/" + temporary name, empty when none
    bool may_overwrite = false; // --force
    std::string error_text;     // last failure, one line
    std::string committed_path; // where the file ended up
};

// Removes the temporary file of every write not yet committed or discarded.
// Async-signal-safe: for a handler that ends the process (recv_signals.h).
void remove_unfinished_files();

// For tests: called in commit() before the file is flushed to disk, so a test
// can hold a write there. Null (the default) calls nothing.
void set_before_sync_hook(void (*hook)());

// Whether `path` names an existing directory we may create files in; on
// failure `why` gets a one-line reason.
bool is_writable_directory(std::string const& path, std::string& why);

} // namespace qrbeam::receiver
