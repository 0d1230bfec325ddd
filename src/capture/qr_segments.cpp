// SPDX-License-Identifier: MIT
// Segment parsing over the corrected data codewords: mode, length, bytes,
// until the terminator or too few bits remain for another mode indicator.
#include "capture/qr_segments.h"

#include "capture/qr_bits.h"

namespace qrbeam::receiver::qr {

int count_bits(int version)
{
    return version < 10 ? 8 : 16;
}

bool parse_segments(uint8_t const* data, std::size_t size, int version, std::vector<uint8_t>& out)
{
    Bit_reader in(data, size);
    while (in.left() >= 4) {
        uint32_t const mode = in.get(4);
        if (mode == 0)
            break;
        if (mode != mode_byte || in.left() < std::size_t(count_bits(version)))
            return false;
        std::size_t const n = in.get(count_bits(version));
        if (in.left() < n * 8)
            return false;
        out.reserve(out.size() + n);
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(static_cast<uint8_t>(in.get(8)));
    }
    return true;
}

} // namespace qrbeam::receiver::qr
