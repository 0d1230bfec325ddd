// SPDX-License-Identifier: MIT
// Atomic, non-clobbering writes. The temporary file is
// created with O_EXCL beside its target so the final rename never crosses a
// file system; "no overwrite" is enforced by the kernel (RENAME_NOREPLACE, or
// link() where the file system lacks it), not by a racy existence check. The
// temporary files being written are also listed where a signal handler can
// remove them.
#include "receiver/recv_output.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace qrbeam::receiver {

namespace {

constexpr int max_numbered_tries = 10000;

// The temporary files being written, for remove_unfinished_files, which a
// signal handler calls: a slot's path is whole before `ready` is set, and
// stays until it is cleared, which happens only once the file is renamed
// or removed (a handler may then unlink a name already gone: harmless).
struct Unfinished_slot
{
    std::atomic<bool> taken{false}; // owned by one writer
    std::atomic<bool> ready{false}; // path holds a temporary file's name
    char path[4096];                // NUL-terminated
};
Unfinished_slot unfinished[16];
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

std::atomic<void (*)()> before_sync_hook{nullptr};

// A slot naming `path`, or -1 when all are taken or the path is too long
// (the file is then only removed by its writer).
int hold_unfinished(std::string const& path)
{
    if (path.size() >= sizeof unfinished[0].path) {
        return -1;
    }
    for (int i = 0; i < static_cast<int>(std::size(unfinished)); ++i) {
        Unfinished_slot& slot = unfinished[i];
        if (!slot.taken.exchange(true)) {
            std::memcpy(slot.path, path.c_str(), path.size() + 1);
            slot.ready.store(true);
            return i;
        }
    }
    return -1;
}

void let_go_unfinished(int& i)
{
    if (i >= 0) {
        unfinished[i].ready.store(false);
        unfinished[i].taken.store(false);
    }
    i = -1;
}

std::string errno_text(int err)
{
    return std::strerror(err);
}

} // namespace

void remove_unfinished_files()
{
    for (Unfinished_slot& slot : unfinished) {
        if (slot.ready.load()) {
            unlink(slot.path);
        }
    }
}

void set_before_sync_hook(void (*hook)())
{
    before_sync_hook.store(hook);
}

std::string join_path(std::string const& dir, std::string const& name)
{
    if (!dir.empty() && dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

bool is_writable_directory(std::string const& path, std::string& why)
{
    struct stat st
    {
    };
    if (stat(path.c_str(), &st) != 0) {
        why = "output directory '" + path + "': " + errno_text(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = "output directory '" + path + "': Not a directory";
        return false;
    }
    if (access(path.c_str(), W_OK | X_OK) != 0) {
        why = "output directory '" + path + "': " + errno_text(errno);
        return false;
    }
    return true;
}

Atomic_file_writer::~Atomic_file_writer()
{
    discard();
}

void Atomic_file_writer::discard()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
    if (!temp_path.empty())
        unlink(temp_path.c_str());
    temp_path.clear();
    let_go_unfinished(unfinished_slot);
}

bool Atomic_file_writer::open(std::string const& dir, std::string const& name, bool overwrite)
{
    discard();
    dir_path = dir;
    target_name = name;
    may_overwrite = overwrite;
    committed_path.clear();
    error_text.clear();
    std::random_device seed;
    std::mt19937_64 rng((uint64_t(seed()) << 32) ^ seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
        std::string path = join_path(dir, std::string(".qrbeam-recv-") + suffix + ".part");
        // 0666 so the umask decides, as for any file the user creates.
        int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (f >= 0) {
            fd = f;
            temp_path = path;
            unfinished_slot = hold_unfinished(path);
            return true;
        }
        if (errno != EEXIST) {
            error_text = "cannot create a file in '" + dir + "': " + errno_text(errno);
            return false;
        }
    }
    error_text = "cannot create a file in '" + dir + "': no free temporary name";
    return false;
}

bool Atomic_file_writer::write(uint8_t const* data, std::size_t size)
{
    if (fd < 0) {
        if (error_text.empty())
            error_text = "cannot write '" + join_path(dir_path, target_name) + "': not open";
        return false;
    }
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_text = "cannot write '" + join_path(dir_path, target_name) +
                         "': " + errno_text(n < 0 ? errno : EIO);
            discard();
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Moves the temporary file to `path` unless something is there already.
// Returns 0, or the errno of the failure (EEXIST when the name is taken).
static int rename_without_replacing(std::string const& from, std::string const& path)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // The file system cannot refuse a replacing rename: link() refuses instead.
    if (link(from.c_str(), path.c_str()) != 0)
        return errno;
    unlink(from.c_str());
    return 0;
}

bool Atomic_file_writer::commit()
{
    if (fd < 0) {
        if (error_text.empty())
            error_text = "cannot write '" + join_path(dir_path, target_name) + "': not open";
        return false;
    }
    std::string wanted = join_path(dir_path, target_name);
    if (auto hook = before_sync_hook.load()) {
        hook();
    }
    // The descriptor is closed whether or not fsync succeeds.
    int sync_err = fsync(fd) != 0 ? errno : 0;
    if (close(fd) != 0 && sync_err == 0)
        sync_err = errno;
    fd = -1;
    if (sync_err != 0) {
        error_text = "cannot write '" + wanted + "': " + errno_text(sync_err);
        discard();
        return false;
    }
    if (may_overwrite) {
        if (rename(temp_path.c_str(), wanted.c_str()) == 0) {
            committed_path = wanted;
            temp_path.clear();
            let_go_unfinished(unfinished_slot);
            return true;
        }
        if (errno != EISDIR) {
            error_text = "cannot write '" + wanted + "': " + errno_text(errno);
            discard();
            return false;
        }
        // A directory of that name is never replaced; fall through to a number.
    }
    for (int n = 0; n <= max_numbered_tries; ++n) {
        std::string path =
            n == 0 ? wanted : join_path(dir_path, make_numbered_name(target_name, n));
        int err = rename_without_replacing(temp_path, path);
        if (err == 0) {
            committed_path = path;
            temp_path.clear();
            let_go_unfinished(unfinished_slot);
            return true;
        }
        if (err != EEXIST) {
            error_text = "cannot write '" + path + "': " + errno_text(err);
            discard();
            return false;
        }
    }
    error_text = "cannot write '" + wanted + "': no free numbered name";
    discard();
    return false;
}

} // namespace qrbeam::receiver
