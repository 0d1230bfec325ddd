// SPDX-License-Identifier: MIT
// Seeded test content: the same seed gives the same bytes on every machine
// and in every build, so a failure can be replayed. Random bytes do not
// compress; text does, about fourfold, as prose does. Nothing here is meant
// to be unpredictable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qrbeam::test {

using Bytes = std::vector<uint8_t>;

// `size` bytes, each the low byte of one draw of std::mt19937 seeded with `seed`.
Bytes random_bytes(std::size_t size, uint32_t seed);

// Words from a small vocabulary in lines of about 70 characters.
Bytes text_bytes(std::size_t size, uint32_t seed);

} // namespace qrbeam::test
