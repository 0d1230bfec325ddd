// SPDX-License-Identifier: MIT
// The ZBar half of Qr_decoder. ZBar is told to keep binary data as it is
// (ZBAR_CFG_BINARY) and to scan for QR codes only; its scanner cache is off so
// every call stands alone. The scanner is made on first use and kept. A
// QR code's location polygon is its four outer corners.
#include "receiver/recv_qr_decode.h"

#include <algorithm>
#include <zbar.h>

namespace qrbeam::receiver {

using namespace zbar;

Qr_decoder::~Qr_decoder()
{
    if (scanner)
        zbar_image_scanner_destroy(scanner);
}

std::vector<std::vector<uint8_t>> Qr_decoder::decode_with_zbar(Gray_view const& image,
                                                               std::vector<Symbol_geometry>* where)
{
    std::vector<std::vector<uint8_t>> found;
    if (!scanner) {
        scanner = zbar_image_scanner_create();
        if (!scanner)
            return found;
        zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
        zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
        zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
        zbar_image_scanner_enable_cache(scanner, 0);
    }
    if (scanner_step != zbar_scan_step) {
        zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_X_DENSITY, zbar_scan_step);
        zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_Y_DENSITY, zbar_scan_step);
        scanner_step = zbar_scan_step;
    }
    uint8_t const* data = image.pixels;
    if (image.stride != image.width) {
        packed.resize(static_cast<std::size_t>(image.width) * image.height);
        for (int y = 0; y < image.height; ++y)
            std::copy_n(image.pixels + static_cast<std::size_t>(y) * image.stride, image.width,
                        packed.data() + static_cast<std::size_t>(y) * image.width);
        data = packed.data();
    }
    zbar_image_t* zimg = zbar_image_create();
    if (!zimg)
        return found;
    zbar_image_set_format(zimg, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(zimg, static_cast<unsigned>(image.width),
                        static_cast<unsigned>(image.height));
    // No cleanup handler: the pixels stay ours.
    zbar_image_set_data(zimg, data, static_cast<unsigned long>(image.width) * image.height,
                        nullptr);
    if (zbar_scan_image(scanner, zimg) > 0) {
        for (zbar_symbol_t const* sym = zbar_image_first_symbol(zimg); sym;
             sym = zbar_symbol_next(sym)) {
            if (zbar_symbol_get_type(sym) != ZBAR_QRCODE)
                continue;
            auto const* bytes = reinterpret_cast<uint8_t const*>(zbar_symbol_get_data(sym));
            unsigned len = zbar_symbol_get_data_length(sym);
            found.emplace_back(bytes, bytes + len);
            if (where && zbar_symbol_get_loc_size(sym) == 4) {
                // ZBar lists a QR code's outer corners anticlockwise from its
                // top left as it reads.
                Symbol_geometry g;
                for (unsigned i = 0; i < 4; ++i)
                    g.corners[(4 - i) % 4] = {static_cast<double>(zbar_symbol_get_loc_x(sym, i)),
                                              static_cast<double>(zbar_symbol_get_loc_y(sym, i))};
                where->push_back(g);
            }
        }
    }
    zbar_image_destroy(zimg);
    return found;
}

} // namespace qrbeam::receiver
