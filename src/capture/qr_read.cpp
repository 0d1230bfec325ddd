// SPDX-License-Identifier: MIT
// Reading a module grid back to bytes: the format information (the valid
// word nearest either copy), the codewords unmasked in the version's
// placement order, each block corrected (qr_reed_solomon.h), then the
// byte-mode segments. A grid that fails any step reads as nothing; a guess
// is never returned.
#include "capture/qr_layout.h"
#include "capture/qr_reed_solomon.h"
#include "capture/qr_segments.h"
#include "capture/qr_symbol.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>

namespace qrbeam::receiver {

namespace {

int bits_apart(uint32_t a, uint32_t b)
{
    int n = 0;
    for (uint32_t diff = a ^ b; diff; diff &= diff - 1)
        ++n;
    return n;
}

// Format information of a grid: level and mask of the valid word nearest
// either copy (the other copy breaking ties), or false when none is within
// three bits.
bool read_format(Module_bits const& bits, int side, int& level, int& mask)
{
    uint32_t copies[2] = {0, 0};
    for (int copy = 0; copy < 2; ++copy)
        for (int i = 0; i < 15; ++i)
            if (bits[qr::format_module(copy, i, side)])
                copies[copy] |= 1u << i;
    int best_near = 16, best_both = 31;
    for (int l = 0; l < 4; ++l)
        for (int m = 0; m < 8; ++m) {
            uint32_t const word = qr::format_word(l, m);
            int const first = bits_apart(word, copies[0]), second = bits_apart(word, copies[1]);
            int const near = std::min(first, second), both = first + second;
            if (near < best_near || (near == best_near && both < best_both)) {
                best_near = near;
                best_both = both;
                level = l;
                mask = m;
            }
        }
    return best_near <= 3;
}

} // namespace

std::vector<uint8_t> read_symbol(Module_bits const& bits, int modules)
{
    int const version = qr::version_of_side(modules);
    if (version == 0 || bits.size() != std::size_t(modules) * modules)
        return {};
    int level = 0, mask = 0;
    if (!read_format(bits, modules, level, mask))
        return {};

    qr::Layout const& layout = qr::layout_of(version);
    std::vector<uint8_t> codewords(qr::raw_codewords(version));
    for (std::size_t k = 0; k < codewords.size(); ++k) {
        unsigned byte = 0;
        for (std::size_t i = k * 8; i < k * 8 + 8; ++i) {
            qr::Place const p = layout.order[i];
            byte = byte << 1 | ((bits[p.at] != 0) ^ ((p.masked >> mask) & 1));
        }
        codewords[k] = static_cast<uint8_t>(byte);
    }

    qr::Blocks const blocks(version, level);
    std::vector<uint8_t> data(blocks.total_data);
    std::array<uint8_t, qr::max_block> block;
    for (int b = 0, start = 0; b < blocks.count; start += blocks.data_of(b), ++b) {
        int const n = blocks.data_of(b), size = n + blocks.ecc;
        assert(size <= qr::max_block && "block larger than any version's");
        for (int k = 0; k < size; ++k)
            block[k] = codewords[blocks.position(b, k)];
        if (!qr::correct_block(block.data(), size, blocks.ecc, blocks.capacity))
            return {};
        std::copy(block.begin(), block.begin() + n, data.begin() + start);
    }

    std::vector<uint8_t> payload;
    if (!qr::parse_segments(data.data(), data.size(), version, payload))
        return {};
    return payload;
}

} // namespace qrbeam::receiver
