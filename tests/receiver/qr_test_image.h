// SPDX-License-Identifier: MIT
// Test pictures: a QR code of given bytes drawn as the sender draws it (black
// modules on white, a 4-module quiet zone), scaled to any side with nearest
// sampling so modules come out unevenly wide, as on a screen; and a gray
// picture written as a binary PGM file, which every reader takes.
#pragma once

#include "common/gray_image.h"
#include "receiver/recv_input.h"

#include <QrCode.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace qrbeam::test {

inline receiver::Gray_frame draw_qr(std::vector<uint8_t> const& bytes, int side_px,
                                    qrcodegen::QrCode::Ecc ecc = qrcodegen::QrCode::Ecc::LOW)
{
    std::vector<qrcodegen::QrSegment> segs{qrcodegen::QrSegment::makeBytes(bytes)};
    auto qr = qrcodegen::QrCode::encodeSegments(segs, ecc, 1, 40, -1, false);
    int const modules = qr.getSize() + 8;
    receiver::Gray_frame f;
    f.width = f.height = side_px;
    f.pixels.resize(static_cast<std::size_t>(side_px) * side_px);
    for (int y = 0; y < side_px; ++y)
        for (int x = 0; x < side_px; ++x) {
            int mx = x * modules / side_px - 4, my = y * modules / side_px - 4;
            f.pixels[static_cast<std::size_t>(y) * side_px + x] = qr.getModule(mx, my) ? 0 : 255;
        }
    return f;
}

// Writes f to path as a binary PGM; path may be a named pipe.
inline bool write_pgm(std::string const& path, receiver::Gray_frame const& f)
{
    return write_pgm(path, f.width, f.height, f.pixels.data());
}

// Every byte value, NUL first, repeated to `n` bytes.
inline std::vector<uint8_t> all_byte_values(std::size_t n)
{
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i);
    return v;
}

} // namespace qrbeam::test
