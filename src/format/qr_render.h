// SPDX-License-Identifier: MIT
// Qr_renderer: frame bytes to a grayscale QR image, one pixel per module
// with a 4-module quiet zone, 0 for dark and 255 for light. It is how every
// frame looks on screen: the frame library draws the frames it shows with
// it. The receivers draw known frames again with a codec of their own
// (capture/qr_symbol.h), held to this drawing module for module by
// its test.
//
// Every frame of a file uses one version, one error-correction level and
// one mask, fixed when the renderer is configured: the smallest version that
// holds the file's frame size in byte mode. A fixed mask skips the scoring
// of all eight masks, which would cost most of the encoding time; frame
// payloads are whitened, so no mask meets a pathological pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qrbeam::format {

enum class Qr_level
{
    low,      // about 7% of codewords may be wrong
    medium,   // 15%
    quartile, // 25%
    high,     // 30%
};

constexpr int qr_quiet_modules = 4;
constexpr int qr_default_mask = 0;

class Qr_renderer {
  public:
    // Picks the smallest version holding max_bytes at level; false if even
    // version 40 does not.
    bool configure(size_t max_bytes, Qr_level level, int mask = qr_default_mask);
    int version() const { return version_; }
    int side_px() const { return side_px_; }

    // Renders size <= max_bytes bytes into image (side_px() squared bytes,
    // rows back to back). False when the encoder refuses the bytes.
    bool render(uint8_t const* bytes, size_t size, std::vector<uint8_t>& image);

  private:
    Qr_level level_ = Qr_level::low;
    int mask_ = qr_default_mask;
    int version_ = 0;
    int side_px_ = 0;
    std::vector<uint8_t> buffer_; // the bytes handed to the encoder
};

} // namespace qrbeam::format
