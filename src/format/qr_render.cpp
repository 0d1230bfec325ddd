// SPDX-License-Identifier: MIT
// QR rendering with qrcodegen's C++ library: one byte-mode segment, the
// version pinned to the one chosen at configure time, boostEcl off (it would
// raise the level and change the code's density from frame to frame).
#include "format/qr_render.h"

#include <qrcodegen/qrcodegen.hpp>
#include <stdexcept>

namespace qrbeam::format {

// Turns frame bytes into a bordered grayscale image in two stages: configure() encodes a probe to
// find the version, then render() encodes each frame at exactly that version. version_ and
// side_px_ carry the result between them, so configure() must succeed first. Encoder exceptions
// become a false return in both.
static qrcodegen::QrCode::Ecc to_ecc(Qr_level level)
{
    switch (level) {
    case Qr_level::low:
        return qrcodegen::QrCode::Ecc::LOW;
    case Qr_level::medium:
        return qrcodegen::QrCode::Ecc::MEDIUM;
    case Qr_level::quartile:
        return qrcodegen::QrCode::Ecc::QUARTILE;
    case Qr_level::high:
        return qrcodegen::QrCode::Ecc::HIGH;
    }
    return qrcodegen::QrCode::Ecc::LOW;
}

bool Qr_renderer::configure(size_t max_bytes, Qr_level level, int mask)
{
    level_ = level;
    mask_ = mask;
    // Cleared first, so after a failed configure() render() refuses instead of drawing with the
    // previous version.
    version_ = 0;
    side_px_ = 0;
    try {
        // Zeros suffice: byte-mode capacity depends on the length, not the values.
        std::vector<uint8_t> probe(max_bytes, 0);
        auto code = qrcodegen::QrCode::encodeSegments({qrcodegen::QrSegment::makeBytes(probe)},
                                                      to_ecc(level), 1, 40, mask, false);
        version_ = code.getVersion();
        // Version 1 has 21 modules a side, giving 21 + 2 * 4 = 29 pixels.
        side_px_ = code.getSize() + 2 * qr_quiet_modules;
        return true;
    } catch (std::exception const&) {
        return false;
    }
}

bool Qr_renderer::render(uint8_t const* bytes, size_t size, std::vector<uint8_t>& image)
{
    if (version_ == 0)
        return false;
    try {
        buffer_.assign(bytes, bytes + size);
        auto code =
            qrcodegen::QrCode::encodeSegments({qrcodegen::QrSegment::makeBytes(buffer_)},
                                              to_ecc(level_), version_, version_, mask_, false);
        int modules = code.getSize();
        // The white fill is also the quiet zone; the loop below writes only modules.
        image.assign(size_t(side_px_) * side_px_, 255);
        for (int y = 0; y < modules; y++) {
            // At version 1, module (0, 0) lands at 4 * 29 + 4 = 120.
            uint8_t* row =
                image.data() + size_t(y + qr_quiet_modules) * side_px_ + qr_quiet_modules;
            for (int x = 0; x < modules; x++)
                row[x] = code.getModule(x, y) ? 0 : 255;
        }
        return true;
    } catch (std::exception const&) {
        return false;
    }
}

} // namespace qrbeam::format
