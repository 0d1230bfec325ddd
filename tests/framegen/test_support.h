// SPDX-License-Identifier: MIT
// Helpers for the frame library's and the receiver's tests: seeded random
// content and text, a temporary folder that cleans up after itself, and draining a
// Frame_source pass into frame byte strings.
#pragma once

#include "frame_source.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace qrbeam::test {

using Bytes = std::vector<uint8_t>;

inline Bytes random_bytes(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out)
        b = uint8_t(rng());
    return out;
}

// Seeded text of words from a small vocabulary, lines of about 70
// characters: it compresses about fourfold, as prose does.
inline Bytes text_bytes(size_t size, uint32_t seed)
{
    static char const* const words[] = {"frame", "camera", "screen", "header", "block",  "parity",
                                        "the",   "of",     "a",      "file",   "sends",  "reads",
                                        "code",  "point",  "pass",   "and",    "window", "bytes",
                                        "each",  "every",  "with",   "error",  "data",   "is"};
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size + 16);
    size_t line = 0;
    while (out.size() < size) {
        char const* w = words[rng() % (sizeof words / sizeof words[0])];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
        line += std::char_traits<char>::length(w) + 1;
        out.push_back(line > 70 ? '\n' : ' ');
        if (line > 70)
            line = 0;
    }
    out.resize(size);
    return out;
}

class Temp_dir {
  public:
    Temp_dir()
    {
        char pattern[] = "/tmp/qrbeam-test-XXXXXX";
        char* made = mkdtemp(pattern);
        path = made ? made : "/tmp";
    }
    ~Temp_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
    Temp_dir(Temp_dir const&) = delete;
    Temp_dir& operator=(Temp_dir const&) = delete;

    // Writes bytes to path/name; returns the full path.
    std::string write(std::string const& name, Bytes const& bytes) const
    {
        std::string full = path + "/" + name;
        std::ofstream(full, std::ios::binary)
            .write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
        return full;
    }

    std::string path;
};

// One pass of a source: `headers` header-phase frames, then the data phase
// to its end. Stops early on an error, which it keeps.
struct Pass
{
    std::vector<Bytes> header_phase;
    std::vector<Bytes> data_phase;
    framegen::Pull_result last = framegen::Pull_result::frame;
    std::string error;
};

// Waits (up to a minute) for the worker to finish hashing, so that every
// header frame of the pass carries the hash.
inline bool wait_for_hash(framegen::Frame_source const& source)
{
    for (int i = 0; i < 60000 && !source.is_hash_known(); i++)
        usleep(1000);
    return source.is_hash_known();
}

inline Pass run_pass(framegen::Frame_source& source, int headers)
{
    Pass pass;
    Bytes frame;
    for (int i = 0; i < headers; i++) {
        pass.last = source.next(frame, &pass.error);
        if (pass.last != framegen::Pull_result::frame)
            return pass;
        pass.header_phase.push_back(frame);
    }
    source.end_header_phase();
    while ((pass.last = source.next(frame, &pass.error)) == framegen::Pull_result::frame)
        pass.data_phase.push_back(frame);
    return pass;
}

// Options that never put a stand-in before a late chunk, so that a pass is
// the same on a loaded machine.
inline framegen::Source_options
patient_options(uint64_t block_budget_bytes = format::default_block_budget_bytes)
{
    framegen::Source_options options;
    options.block_budget_bytes = block_budget_bytes;
    options.max_wait_ms = 60000;
    return options;
}

} // namespace qrbeam::test
