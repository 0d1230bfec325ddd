// SPDX-License-Identifier: MIT
// The QR code's Reed-Solomon code over GF(256) (qr_gf256.h): a block's
// error-correction codewords, and a block corrected in place. Codewords run
// highest power first, as they sit in the symbol. Blocks only: cutting a
// symbol's codewords into blocks is qr_layout.h's.
#pragma once

#include <cstdint>

namespace qrbeam::receiver::qr {

// The remainder of data(x) * x^ecc divided by the generator: the
// error-correction codewords of `size` data codewords, into out[0 .. ecc).
void find_remainder(uint8_t const* data, int size, int ecc, uint8_t* out);

// Corrects a block of `size` codewords, `ecc` of them error correction, in
// place; false when it holds more errors than `capacity` or they cannot all
// be placed inside it.
bool correct_block(uint8_t* block, int size, int ecc, int capacity);

} // namespace qrbeam::receiver::qr
