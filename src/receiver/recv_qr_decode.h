// SPDX-License-Identifier: MIT
// Finds QR codes in a gray picture and returns their raw bytes. zxing-cpp runs
// first because it is several times faster; ZBar runs only when zxing finds
// nothing, because it reads the sizes where nearest-neighbour scaling leaves
// modules of uneven width, which zxing-cpp 1.4 often misses. Bytes are taken
// as stored in the symbol, never converted to text, so NUL and invalid UTF-8
// survive. Nothing here knows the frame format.
#pragma once

#include "capture/module_grid.h"

#include <cstdint>
#include <vector>

namespace zbar {
struct zbar_image_scanner_s;
}

namespace qrbeam::receiver {

enum class Qr_engines
{
    zxing_then_zbar, // the receiver's choice
    zxing_only,      // for measurements; a search region's first look
    zbar_only,       // for measurements; a search region's second look
};

// One decoder per thread: ZBar's scanner keeps state and is not shared.
class Qr_decoder {
  public:
    explicit Qr_decoder(Qr_engines engines = Qr_engines::zxing_then_zbar);
    ~Qr_decoder();
    Qr_decoder(Qr_decoder const&) = delete;
    Qr_decoder& operator=(Qr_decoder const&) = delete;

    // Payloads of every QR code found (usually zero or one). `used_zbar`, when
    // given, tells whether the answer came from the fallback. `where`, when
    // given, gets the outer corners of each code read, clockwise from its top
    // left as it reads, their module count left 0; one per payload unless an
    // engine told no place.
    std::vector<std::vector<uint8_t>> decode(Gray_view const& image, bool* used_zbar = nullptr,
                                             std::vector<Symbol_geometry>* where = nullptr);

    // The same in a picture cut close around a symbol whose modules are
    // `module_px` wide (a search region), with those of `engines` this
    // decoder has.
    // zxing-cpp first tries one threshold for the whole picture: the light
    // is even over so small a part, and there it reads more camera frames
    // than local thresholds do, for less. ZBar looks along every other row
    // and column where modules are 2.5 pixels or wider: half its work, still
    // crossing every finder pattern several times.
    std::vector<std::vector<uint8_t>>
    decode_close(Gray_view const& image, double module_px, std::vector<Symbol_geometry>* where,
                 Qr_engines engines = Qr_engines::zxing_then_zbar);

    // Reads a symbol drawn cleanly, with its quiet zone, one module a square
    // of pixels and nothing else in the picture; zxing-cpp only.
    std::vector<uint8_t> decode_clean(Gray_view const& image);

  private:
    std::vector<std::vector<uint8_t>> decode_with(Gray_view const& image, bool zxing, bool zbar,
                                                  bool* used_zbar,
                                                  std::vector<Symbol_geometry>* where);
    std::vector<std::vector<uint8_t>> decode_with_zxing(Gray_view const& image,
                                                        std::vector<Symbol_geometry>* where);
    std::vector<std::vector<uint8_t>> decode_with_zbar(Gray_view const& image,
                                                       std::vector<Symbol_geometry>* where);

    Qr_engines engines;
    zbar::zbar_image_scanner_s* scanner = nullptr; // owned; created on first use
    bool close_cut = false;                        // in decode_close
    int zbar_scan_step = 1;                        // asked for, rows and columns
    int scanner_step = 1;                          // the scanner's own setting
    std::vector<uint8_t> packed;                   // image copy when stride != width
};

} // namespace qrbeam::receiver
