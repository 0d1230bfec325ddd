// SPDX-License-Identifier: MIT
// Name cleaning shared by qrbeam-recv and the web page: works on bytes and
// UTF-8 only, so it compiles for the desktop and for WebAssembly alike.
// Invalid UTF-8 is replaced byte by byte rather than guessed at.
#include "receiver_core/safe_name.h"

#include <cstdint>

namespace qrbeam::receiver {

namespace {

bool is_unwanted_code_point(uint32_t cp)
{
    if (cp < 0x20 || cp == 0x7f)
        return true; // C0 controls and DEL
    if (cp >= 0x80 && cp <= 0x9f)
        return true; // C1 controls: terminals act on some of them
    if ((cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069))
        return true; // bidirectional overrides can disguise an extension
    // Invisible format characters: zero-width spaces and joiners, direction
    // marks, the word joiner and invisible operators, the byte order mark, the
    // soft hyphen, the Arabic letter mark and the Mongolian vowel separator.
    // Two names that look alike must not differ by one of these.
    if ((cp >= 0x200b && cp <= 0x200f) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xfeff ||
        cp == 0x00ad || cp == 0x061c || cp == 0x180e)
        return true;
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

std::string make_numbered_name(std::string const& name, int n)
{
    std::string stem, ext;
    split_extension(name, stem, ext);
    return stem + "-" + std::to_string(n) + ext;
}

} // namespace qrbeam::receiver
