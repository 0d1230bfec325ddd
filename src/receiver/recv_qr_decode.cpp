// SPDX-License-Identifier: MIT
// zxing-cpp first, ZBar (recv_qr_zbar.cpp) as the fallback. zxing-cpp's
// exceptions end here. ZBar lives in a file of its own because zxing-cpp's
// error macros break ZBar's C++ headers when both are included.
#include "receiver/recv_qr_decode.h"

#include <ZXing/ReadBarcode.h>
#include <algorithm>
#include <exception>
#include <optional>

namespace qrbeam::receiver {

Qr_decoder::Qr_decoder(Qr_engines engines_) : engines(engines_) {}

std::vector<std::vector<uint8_t>> Qr_decoder::decode(Gray_view const& image, bool* used_zbar,
                                                     std::vector<Symbol_geometry>* where)
{
    if (used_zbar)
        *used_zbar = false;
    if (where)
        where->clear();
    if (!image.pixels || image.width <= 0 || image.height <= 0 || image.stride < image.width)
        return {};
    if (engines != Qr_engines::zbar_only) {
        auto found = decode_with_zxing(image, where);
        if (!found.empty() || engines == Qr_engines::zxing_only)
            return found;
    }
    if (used_zbar)
        *used_zbar = true;
    return decode_with_zbar(image, where);
}

namespace {

// One zxing-cpp read of a QR code: a camera picture (try harder) or a clean
// drawing (pure). Empty when nothing is read or zxing-cpp throws.
std::optional<ZXing::Result> read_qr(Gray_view const& image, bool pure)
{
    try {
        ZXing::ImageView view(image.pixels, image.width, image.height, ZXing::ImageFormat::Lum,
                              image.stride);
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::QRCode);
        if (pure)
            hints.setIsPure(true);
        else
            hints.setTryHarder(true);
        ZXing::Result result = ZXing::ReadBarcode(view, hints);
        if (result.isValid())
            return result;
    } catch (std::exception const&) {
    }
    return std::nullopt;
}

} // namespace

std::vector<std::vector<uint8_t>> Qr_decoder::decode_with_zxing(Gray_view const& image,
                                                                std::vector<Symbol_geometry>* where)
{
    std::optional<ZXing::Result> result = read_qr(image, false);
    if (!result)
        return {};
    if (where) {
        Symbol_geometry g;
        for (int i = 0; i < 4; ++i)
            g.corners[i] = {static_cast<double>(result->position()[i].x),
                            static_cast<double>(result->position()[i].y)};
        where->push_back(g);
    }
    std::vector<std::vector<uint8_t>> found;
    found.emplace_back(result->bytes().begin(), result->bytes().end());
    return found;
}

std::vector<uint8_t> Qr_decoder::decode_clean(Gray_view const& image)
{
    std::optional<ZXing::Result> result = read_qr(image, true);
    if (!result)
        return {};
    return {result->bytes().begin(), result->bytes().end()};
}

} // namespace qrbeam::receiver
