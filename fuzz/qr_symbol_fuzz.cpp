// SPDX-License-Identifier: MIT
// libFuzzer target: module grids into read_symbol. Random grids rarely get
// past the format information, so an input is a symbol drawn and then
// damaged: byte 0 picks the version (1 to 40), bytes 1-2 the payload's
// length (little-endian), then the payload, then pairs of bytes naming
// modules to flip (first byte the row, second the column, taken modulo the
// side; a pair's low bit of the row byte set also flips the module's
// neighbour on the right, so bursts are reached).
//
// Promises checked: no crash or sanitizer report for any grid, and an
// undamaged drawing reads back exactly.
#include "capture/qr_symbol.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace rx = qrbeam::receiver;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    if (size < 3)
        return 0;
    int const version = 1 + data[0] % 40;
    int const modules = 17 + 4 * version;
    std::size_t const length = data[1] | std::size_t(data[2]) << 8;
    if (3 + length > size)
        return 0;
    std::vector<uint8_t> payload(data + 3, data + 3 + length);
    rx::Module_bits bits;
    if (!rx::draw_symbol(payload, modules, bits)) {
        // Not drawable at this version: read the raw bytes as a grid instead.
        bits.assign(std::size_t(modules) * modules, 0);
        for (std::size_t i = 0; i < bits.size() && i / 8 < payload.size(); ++i)
            bits[i] = payload[i / 8] >> (i % 8) & 1;
        (void)rx::read_symbol(bits, modules);
        return 0;
    }
    std::size_t flips = 0;
    for (std::size_t i = 3 + length; i + 1 < size; i += 2) {
        int const y = data[i] % modules;
        int const x = data[i + 1] % modules;
        bits[std::size_t(y) * modules + x] ^= 1;
        if (data[i] & 1)
            bits[std::size_t(y) * modules + (x + 1) % modules] ^= 1;
        flips++;
    }
    std::vector<uint8_t> const read = rx::read_symbol(bits, modules);
    if (flips == 0 && read != payload)
        std::abort();
    return 0;
}
