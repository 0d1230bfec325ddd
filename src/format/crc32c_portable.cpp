// SPDX-License-Identifier: MIT
// Table-driven CRC-32C (reflected polynomial 0x82F63B78), one byte per step.
// Frames are at most a few kilobytes, so the plain table is fast enough and
// needs no processor features; the table is built at compile time.
#include "format/crc32c.h"

#include <array>

namespace qrbeam::format {

namespace {

constexpr std::array<uint32_t, 256> make_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) {
            c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> crc_table = make_table();

} // namespace

uint32_t crc32c_portable(uint8_t const* bytes, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; i++) {
        crc = crc_table[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

} // namespace qrbeam::format
