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

// Reads QR codes from a gray picture with one library and turns to a second when the first finds
// nothing. decode and decode_close choose the engines and meet in decode_with, which checks the
// picture and runs them in order. decode_close hands its settings down through the members
// close_cut and zbar_scan_step, so one decoder cannot serve two calls at once. decode_clean
// bypasses that path and calls read_qr directly.
Qr_decoder::Qr_decoder(Qr_engines engines_) : engines(engines_) {}

std::vector<std::vector<uint8_t>> Qr_decoder::decode(Gray_view const& image, bool* used_zbar,
                                                     std::vector<Symbol_geometry>* where)
{
    return decode_with(image, engines != Qr_engines::zbar_only, engines != Qr_engines::zxing_only,
                       used_zbar, where);
}

std::vector<std::vector<uint8_t>> Qr_decoder::decode_close(Gray_view const& image, double module_px,
                                                           std::vector<Symbol_geometry>* where,
                                                           Qr_engines use)
{
    // An engine runs only if both the decoder and this call allow it. A zxing_only decoder asked
    // for zbar_only runs neither and returns nothing.
    bool const zxing = engines != Qr_engines::zbar_only && use != Qr_engines::zbar_only;
    bool const zbar = engines != Qr_engines::zxing_only && use != Qr_engines::zxing_only;
    close_cut = true;
    zbar_scan_step = module_px >= 2.5 ? 2 : 1;
    auto found = decode_with(image, zxing, zbar, nullptr, where);
    // Put back so that a later decode gets local thresholds and ZBar's full scan again.
    close_cut = false;
    zbar_scan_step = 1;
    return found;
}

std::vector<std::vector<uint8_t>> Qr_decoder::decode_with(Gray_view const& image, bool zxing,
                                                          bool zbar, bool* used_zbar,
                                                          std::vector<Symbol_geometry>* where)
{
    // Both outputs are reset before any return, so the caller never sees values from an earlier
    // picture.
    if (used_zbar)
        *used_zbar = false;
    if (where)
        where->clear();
    // A stride below the width would make rows overlap; a negative one is turned away here too.
    if (!image.pixels || image.width <= 0 || image.height <= 0 || image.stride < image.width)
        return {};
    if (zxing) {
        auto found = decode_with_zxing(image, where);
        // With ZBar ruled out, an empty result is already the final answer.
        if (!found.empty() || !zbar)
            return found;
    }
    if (!zbar)
        return {};
    // Set before ZBar looks, so it is true even when ZBar finds nothing either.
    if (used_zbar)
        *used_zbar = true;
    return decode_with_zbar(image, where);
}

namespace {

enum class Read_mode
{
    camera,        // try harder, local thresholds
    camera_global, // try harder, one threshold for the picture
    clean,         // a clean drawing (pure)
};

// One zxing-cpp read of a QR code. Empty when nothing is read or zxing-cpp
// throws.
std::optional<ZXing::Result> read_qr(Gray_view const& image, Read_mode mode)
{
    try {
        ZXing::ImageView view(image.pixels, image.width, image.height, ZXing::ImageFormat::Lum,
                              image.stride);
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::QRCode);
        if (mode == Read_mode::clean)
            hints.setIsPure(true);
        else
            hints.setTryHarder(true);
        if (mode == Read_mode::camera_global)
            hints.setBinarizer(ZXing::Binarizer::GlobalHistogram);
        ZXing::Result result = ZXing::ReadBarcode(view, hints);
        // An invalid result and an exception end alike, as nullopt, so callers test one thing.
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
    std::optional<ZXing::Result> result;
    if (close_cut)
        result = read_qr(image, Read_mode::camera_global);
    // Runs for an ordinary picture, or as a second try when the global threshold read nothing in a
    // close cut.
    if (!result)
        result = read_qr(image, Read_mode::camera);
    if (!result)
        return {};
    if (where) {
        Symbol_geometry g;
        // zxing-cpp gives the corners clockwise from the top left, so they are copied in order.
        for (int i = 0; i < 4; ++i)
            g.corners[i] = {static_cast<double>(result->position()[i].x),
                            static_cast<double>(result->position()[i].y)};
        where->push_back(g);
    }
    std::vector<std::vector<uint8_t>> found;
    // read_qr returns one symbol at most, so this engine never gives more than one payload.
    found.emplace_back(result->bytes().begin(), result->bytes().end());
    return found;
}

std::vector<uint8_t> Qr_decoder::decode_clean(Gray_view const& image)
{
    std::optional<ZXing::Result> result = read_qr(image, Read_mode::clean);
    if (!result)
        return {};
    // The braces still pick the range constructor, because these iterators do not convert to
    // bytes.
    return {result->bytes().begin(), result->bytes().end()};
}

} // namespace qrbeam::receiver
