// SPDX-License-Identifier: MIT
// Builds GF(256)'s tables and the Reed-Solomon generators once. The
// generators have roots alpha^0 .. alpha^(n-1) and are kept as logs, since
// every use multiplies by them.
#include "capture/qr_gf256.h"

#include <cassert>

namespace qrbeam::receiver::qr {

namespace {

Field make_field()
{
    Field f;
    int x = 1;
    for (int i = 0; i < 255; ++i) {
        f.exp[i] = f.exp[i + 255] = static_cast<uint8_t>(x);
        f.log[x] = i;
        x <<= 1;
        if (x & 0x100)
            x ^= 0x11D;
    }
    for (int n = 1; n <= max_ecc; ++n) {
        std::array<uint8_t, max_ecc + 1> poly{}; // highest first, poly[0] == 1
        poly[0] = 1;
        for (int root = 0; root < n; ++root) { // times (x + alpha^root)
            for (int j = root + 1; j >= 1; --j)
                poly[j] ^= f.mul(poly[j - 1], f.exp[root]);
        }
        for (int j = 0; j < n; ++j) {
            assert(poly[j + 1] != 0 && "a generator coefficient is zero");
            f.generator_log[n][j] = static_cast<uint8_t>(f.log[poly[j + 1]]);
        }
    }
    return f;
}

} // namespace

Field const& field()
{
    static Field const f = make_field();
    return f;
}

} // namespace qrbeam::receiver::qr
