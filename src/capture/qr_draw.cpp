// SPDX-License-Identifier: MIT
// Drawing a frame's symbol exactly as the sender shows it: one byte-mode
// segment, the terminator, the pad codewords, level L's blocks with their
// error correction, interleaved and placed under mask 0 over the version's
// layout. Only what the sender draws: no other level, mask or mode, and no
// choice of mask by penalty.
#include "capture/qr_bits.h"
#include "capture/qr_gf256.h"
#include "capture/qr_layout.h"
#include "capture/qr_reed_solomon.h"
#include "capture/qr_segments.h"
#include "capture/qr_symbol.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace qrbeam::receiver {

bool draw_symbol(std::vector<uint8_t> const& payload, int modules, Module_bits& bits)
{
    int const version = qr::version_of_side(modules);
    if (version == 0)
        return false;
    qr::Blocks const blocks(version, qr::level_low);
    std::size_t const capacity_bits = std::size_t(blocks.total_data) * 8;
    std::size_t const needed_bits = 4 + qr::count_bits(version) + payload.size() * 8;
    if (needed_bits > capacity_bits || payload.size() >= (1u << qr::count_bits(version)))
        return false;

    std::vector<uint8_t> codewords(qr::raw_codewords(version), 0);
    {
        std::vector<uint8_t> data(blocks.total_data, 0);
        qr::Bit_writer out(data);
        out.put(qr::mode_byte, 4);
        out.put(static_cast<uint32_t>(payload.size()), qr::count_bits(version));
        for (uint8_t byte : payload)
            out.put(byte, 8);
        // The terminator and the bits up to a byte are zeros already.
        std::size_t const used = (std::min(capacity_bits, out.written() + 4) + 7) / 8;
        for (std::size_t i = used; i < data.size(); ++i)
            data[i] = (i - used) % 2 == 0 ? 0xEC : 0x11;

        std::array<uint8_t, qr::max_ecc> ecc;
        for (int b = 0, start = 0; b < blocks.count; start += blocks.data_of(b), ++b) {
            int const n = blocks.data_of(b);
            qr::find_remainder(data.data() + start, n, blocks.ecc, ecc.data());
            for (int k = 0; k < n; ++k)
                codewords[blocks.position(b, k)] = data[start + k];
            for (int k = 0; k < blocks.ecc; ++k)
                codewords[blocks.position(b, n + k)] = ecc[k];
        }
    }

    qr::Layout const& layout = qr::layout_of(version);
    bits = layout.base;
    std::size_t const data_bits = codewords.size() * 8;
    for (std::size_t i = 0; i < layout.order.size(); ++i) {
        qr::Place const p = layout.order[i];
        bool const bit = i < data_bits && ((codewords[i >> 3] >> (7 - (i & 7))) & 1);
        bits[p.at] = bit != (p.masked & 1); // mask 0
    }
    return true;
}

std::vector<uint8_t> dark_neighbours(Module_bits const& bits, int modules)
{
    int const n = modules;
    std::vector<uint8_t> count(bits.size(), 0);
    if (n <= 0 || bits.size() != std::size_t(n) * n)
        return count;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            std::size_t const i = static_cast<std::size_t>(r) * n + c;
            count[i] = static_cast<uint8_t>((c > 0 && bits[i - 1]) + (c + 1 < n && bits[i + 1]) +
                                            (r > 0 && bits[i - n]) + (r + 1 < n && bits[i + n]));
        }
    return count;
}

} // namespace qrbeam::receiver
