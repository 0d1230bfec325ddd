// SPDX-License-Identifier: MIT
// Where things lie in a QR symbol: the function patterns and the order the
// codeword bits fill the other modules (worked out once per version, on
// first use, and kept for the life of the program, with which masks invert
// each module), the format information's two copies, and how a version and
// level cut the codewords into interleaved blocks. Geometry and counts only:
// no field arithmetic, no bits of a payload.
#pragma once

#include <cstdint>
#include <vector>

namespace qrbeam::receiver::qr {

constexpr int max_version = 40;
constexpr int max_block = 160; // codewords of a block, at most (153 in fact)

// Levels in the order of the tables in qr_layout.cpp: L, M, Q, H.
constexpr int level_low = 0;

// The version of a symbol `modules` on a side, or 0 when no version has it.
int version_of_side(int modules);

// Codewords (data and error correction) a version holds; its few remainder
// bits are not counted.
int raw_codewords(int version);

// The 15 bits of the format information of a level and mask, masked.
uint32_t format_word(int level, int mask);

// The module of bit `i` (0 lowest) of copy `copy` (0 or 1) of the format
// information, in a grid `side` modules on a side.
int format_module(int copy, int i, int side);

struct Place
{
    uint16_t at;    // index in the grid
    uint8_t masked; // bit m set when mask m inverts the module
};

struct Layout
{
    int side = 0;
    std::vector<uint8_t> base; // function modules drawn, format information of level L, mask 0
    std::vector<Place> order;  // the other modules, in the order codeword bits fill them
};

// The layout of `version` (1 .. max_version), built on its first call
// (thread-safe) and kept.
Layout const& layout_of(int version);

// How a version and level cut the codewords, and where each block's
// codewords sit in the interleaved sequence.
struct Blocks
{
    int count = 0;      // blocks
    int ecc = 0;        // error-correction codewords of each
    int short_data = 0; // data codewords of a short block; long ones have one more
    int short_count = 0;
    int total_data = 0; // data codewords of all blocks
    int capacity = 0;   // errors a block corrects

    Blocks(int version, int level);

    int data_of(int block) const { return short_data + (block >= short_count ? 1 : 0); }

    // Position in the interleaved codewords of codeword k of a block.
    int position(int block, int k) const
    {
        int const data = data_of(block);
        if (k >= data)
            return total_data + (k - data) * count + block;
        if (k < short_data)
            return k * count + block;
        return short_data * count + (block - short_count);
    }
};

} // namespace qrbeam::receiver::qr
