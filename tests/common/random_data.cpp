// SPDX-License-Identifier: MIT
// Seeded test content; see random_data.h.
#include "random_data.h"

#include <random>
#include <string>

namespace qrbeam::test {

// Makes repeatable content from std::mt19937, whose sequence for a seed is fixed by the C++
// standard. Both functions start a fresh generator, so size and seed alone decide the result.
Bytes random_bytes(std::size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(size);
    for (uint8_t& b : out) {
        b = static_cast<uint8_t>(rng());
    }
    return out;
}

Bytes text_bytes(std::size_t size, uint32_t seed)
{
    static char const* const words[] = {"frame", "camera", "screen", "header", "block",  "parity",
                                        "the",   "of",     "a",      "file",   "sends",  "reads",
                                        "code",  "point",  "pass",   "and",    "window", "bytes",
                                        "each",  "every",  "with",   "error",  "data",   "is"};
    std::mt19937 rng(seed);
    Bytes out;
    // The last word may overshoot by up to 6 bytes, which the spare 16 hold without reallocation.
    out.reserve(size + 16);
    std::size_t line = 0;
    while (out.size() < size) {
        std::string const word = words[rng() % (sizeof words / sizeof words[0])];
        out.insert(out.end(), word.begin(), word.end());
        line += word.size() + 1;
        // The count includes the separator: at 68, "the" makes 72 and ends the line.
        out.push_back(line > 70 ? '\n' : ' ');
        if (line > 70) {
            line = 0;
        }
    }
    // Cuts the overshoot, perhaps within a word.
    out.resize(size);
    return out;
}

} // namespace qrbeam::test
