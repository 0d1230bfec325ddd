// SPDX-License-Identifier: MIT
// A QR symbol's segments: byte mode only, the one mode the sender draws.
// Any other mode is refused rather than guessed at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qrbeam::receiver::qr {

constexpr uint32_t mode_byte = 4; // the byte-mode indicator (4 bits)

// Bits of a byte-mode segment's length field in `version`.
int count_bits(int version);

// The bytes of the byte-mode segments in data, appended to out; false for
// any other mode or a segment that runs past the end.
bool parse_segments(uint8_t const* data, std::size_t size, int version, std::vector<uint8_t>& out);

} // namespace qrbeam::receiver::qr
