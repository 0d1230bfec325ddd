// SPDX-License-Identifier: MIT
// GF(256) as the QR code's Reed-Solomon code uses it: x^8+x^4+x^3+x^2+1,
// alpha = 2, with exp and log tables and the code's monic generators (as
// logs of their coefficients), all built once on first use and kept for the
// life of the program. Only what the symbol codec needs: no polynomial type,
// no other field.
#pragma once

#include <array>
#include <cstdint>

namespace qrbeam::receiver::qr {

constexpr int max_ecc = 30; // error-correction codewords of a block, at most

struct Field
{
    std::array<uint8_t, 512> exp{}; // alpha^i, doubled so a sum of two logs needs no reduction
    std::array<int, 256> log{};     // log[0] unused
    // generator_log[n]: the monic generator of degree n, the logs of its
    // coefficients below x^n, highest first (none of them is 0).
    std::array<std::array<uint8_t, max_ecc>, max_ecc + 1> generator_log{};

    uint8_t mul(uint8_t a, uint8_t b) const { return a && b ? exp[log[a] + log[b]] : 0; }
    uint8_t div(uint8_t a, uint8_t b) const { return a ? exp[log[a] + 255 - log[b]] : 0; }
};

// The field's tables, built on the first call (thread-safe) and shared.
Field const& field();

} // namespace qrbeam::receiver::qr
