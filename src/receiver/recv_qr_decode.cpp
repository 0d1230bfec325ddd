// SPDX-License-Identifier: MIT
// zxing-cpp first, ZBar (recv_qr_zbar.cpp) as the fallback. zxing-cpp's
// exceptions end here. ZBar lives in a file of its own because zxing-cpp's
// error macros break ZBar's C++ headers when both are included.
#include "recv_qr_decode.h"

#include <ZXing/ReadBarcode.h>
#include <algorithm>
#include <exception>

namespace recv {

Qr_decoder::Qr_decoder(Qr_engines engines_) : engines(engines_) {}

std::vector<std::vector<uint8_t>> Qr_decoder::decode(Gray_view const& image, bool* used_zbar)
{
    if (used_zbar)
        *used_zbar = false;
    if (!image.pixels || image.width <= 0 || image.height <= 0 || image.stride < image.width)
        return {};
    if (engines != Qr_engines::zbar_only) {
        auto found = decode_with_zxing(image);
        if (!found.empty() || engines == Qr_engines::zxing_only)
            return found;
    }
    if (used_zbar)
        *used_zbar = true;
    return decode_with_zbar(image);
}

std::vector<std::vector<uint8_t>> Qr_decoder::decode_with_zxing(Gray_view const& image)
{
    std::vector<std::vector<uint8_t>> found;
    try {
        ZXing::ImageView view(image.pixels, image.width, image.height, ZXing::ImageFormat::Lum,
                              image.stride);
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::QRCode);
        hints.setTryHarder(true);
        ZXing::Result result = ZXing::ReadBarcode(view, hints);
        if (result.isValid()) {
            auto const& bytes = result.bytes();
            found.emplace_back(bytes.begin(), bytes.end());
        }
    } catch (std::exception const&) {
        found.clear();
    }
    return found;
}

} // namespace recv
