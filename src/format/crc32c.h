// SPDX-License-Identifier: MIT
// CRC-32C backends. frame_format.h's crc32c() is the one the code calls; the
// build picks what stands behind it: ISA-L's on the desktop (crc32c_isal.cpp),
// the portable table-driven one below in the WebAssembly build
// (portable_backend.cpp). The portable one is always built so a test can hold
// the two against each other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qrbeam::format {

// CRC-32C of bytes, byte-wise through a 256-entry table; any size, any
// alignment. Same value as crc32c().
uint32_t crc32c_portable(uint8_t const* bytes, size_t size);

} // namespace qrbeam::format
