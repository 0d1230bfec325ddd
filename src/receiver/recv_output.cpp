// SPDX-License-Identifier: MIT
// Safe output names and atomic, non-clobbering writes. The temporary file is
// created with O_EXCL beside its target so the final rename never crosses a
// file system; "no overwrite" is enforced by the kernel (RENAME_NOREPLACE, or
// link() where the file system lacks it), not by a racy existence check.
#include "recv_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace recv {

namespace {

constexpr int max_numbered_tries = 10000;

bool is_unwanted_code_point(uint32_t cp)
{
    if (cp < 0x20 || cp == 0x7f)
        return true; // C0 controls and DEL
    if (cp >= 0x80 && cp <= 0x9f)
        return true; // C1 controls: terminals act on some of them
    if ((cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069))
        return true; // bidirectional overrides can disguise an extension
    return false;
}

// Length of the valid UTF-8 sequence at s[i] (1 to 4) with its code point, or 0
// when the bytes there are not valid UTF-8 (overlong, surrogate, truncated).
std::size_t utf8_sequence_length(std::string const& s, std::size_t i, uint32_t& cp)
{
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len = 0;
    uint32_t min_cp = 0;
    if ((b0 & 0xe0) == 0xc0) {
        len = 2;
        cp = b0 & 0x1fu;
        min_cp = 0x80;
    } else if ((b0 & 0xf0) == 0xe0) {
        len = 3;
        cp = b0 & 0x0fu;
        min_cp = 0x800;
    } else if ((b0 & 0xf8) == 0xf0) {
        len = 4;
        cp = b0 & 0x07u;
        min_cp = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3fu);
    }
    if (cp < min_cp || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return len;
}

std::string last_component(std::string const& name)
{
    std::size_t end = name.size();
    while (end > 0 && (name[end - 1] == '/' || name[end - 1] == '\\'))
        --end;
    std::size_t start = end;
    while (start > 0 && name[start - 1] != '/' && name[start - 1] != '\\')
        --start;
    return name.substr(start, end - start);
}

// Cuts `s` to at most `limit` bytes on a character boundary (s is valid UTF-8).
std::string cut_utf8(std::string const& s, std::size_t limit)
{
    if (s.size() <= limit)
        return s;
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80)
        --n;
    return s.substr(0, n);
}

// Splits at the last '.' that is not the first byte: ("photo", ".jpg").
void split_extension(std::string const& name, std::string& stem, std::string& ext)
{
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        stem = name;
        ext.clear();
    } else {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
}

std::string errno_text(int err)
{
    return std::strerror(err);
}

} // namespace

std::string make_safe_file_name(std::string const& sent_name, std::string const& fallback)
{
    std::string component = last_component(sent_name);
    std::string clean;
    for (std::size_t i = 0; i < component.size();) {
        uint32_t cp = 0;
        std::size_t len = utf8_sequence_length(component, i, cp);
        if (len == 0) {
            clean += '_';
            ++i;
            continue;
        }
        if (is_unwanted_code_point(cp))
            clean += '_';
        else
            clean.append(component, i, len);
        i += len;
    }
    if (clean.size() > max_safe_name_bytes) {
        std::string stem, ext;
        split_extension(clean, stem, ext);
        if (ext.size() > 16)
            ext.clear();
        clean = cut_utf8(stem, max_safe_name_bytes - ext.size()) + ext;
    }
    if (clean.empty() || clean == "." || clean == "..")
        return fallback;
    return clean;
}

std::string join_path(std::string const& dir, std::string const& name)
{
    if (!dir.empty() && dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

std::string make_numbered_name(std::string const& name, int n)
{
    std::string stem, ext;
    split_extension(name, stem, ext);
    return stem + "-" + std::to_string(n) + ext;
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

} // namespace recv
