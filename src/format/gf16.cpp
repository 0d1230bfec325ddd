// SPDX-License-Identifier: MIT
// GF(2^16) tables in the Cantor basis (see gf16.h). The tables are built
// from the polynomial basis: exp and log there, then every element mapped
// to its Cantor coordinates.
#include "gf16.h"

#include <array>
#include <cassert>
#include <vector>

namespace qrbeam::frame::gf16 {

namespace {

constexpr uint32_t polynomial = 0x1002D; // x^16 + x^5 + x^3 + x^2 + 1, primitive

struct Tables
{
    std::array<uint16_t, 65536> log{};     // Cantor element -> log
    std::array<uint16_t, 2 * 65535> exp{}; // log -> Cantor element, twice over
    std::array<uint16_t, 16> basis{};      // v_i in the polynomial basis
    Tables();
};

uint16_t poly_mul_slow(uint16_t a, uint16_t b)
{
    uint32_t r = 0, x = a;
    for (int i = 0; i < 16; i++) {
        if (b >> i & 1) {
            r ^= x;
        }
        x <<= 1;
        if (x & 0x10000) {
            x ^= polynomial;
        }
    }
    return uint16_t(r);
}

Tables::Tables()
{
    // The polynomial basis first.
    std::vector<uint16_t> poly_exp(order), poly_log(65536, 0);
    uint32_t x = 1;
    for (uint32_t i = 0; i < order; i++) {
        poly_exp[i] = uint16_t(x);
        poly_log[x] = uint16_t(i);
        x <<= 1;
        if (x & 0x10000) {
            x ^= polynomial;
        }
    }
    assert(x == 1 && "polynomial not primitive");
    auto pmul = [&](uint32_t a, uint32_t b) -> uint32_t {
        if (a == 0 || b == 0) {
            return 0;
        }
        return poly_exp[(poly_log[a] + poly_log[b]) % order];
    };

    // Cantor basis: v_0 = 1, v_i a root of x^2 + x = v_(i-1). Of the two
    // roots (r and r + 1) the search keeps the smaller.
    basis[0] = 1;
    for (int i = 1; i < 16; i++) {
        for (uint32_t r = 2; r < 65536; r++) {
            if ((pmul(r, r) ^ r) == basis[i - 1]) {
                basis[i] = uint16_t(r);
                break;
            }
        }
        assert(basis[i] != 0 && "no Cantor basis");
    }

    // Cantor coordinates -> polynomial element, and back.
    std::vector<uint16_t> to_poly(65536), from_poly(65536);
    for (uint32_t c = 0; c < 65536; c++) {
        uint16_t p = 0;
        for (int i = 0; i < 16; i++) {
            if (c >> i & 1) {
                p ^= basis[i];
            }
        }
        to_poly[c] = p;
        from_poly[p] = uint16_t(c);
    }
    for (uint32_t i = 0; i < order; i++) {
        exp[i] = exp[i + order] = from_poly[poly_exp[i]];
    }
    for (uint32_t c = 1; c < 65536; c++) {
        log[c] = poly_log[to_poly[c]];
    }
    log[0] = 0;
}

Tables const& tables()
{
    static Tables const t;
    return t;
}

// c times each value of one nibble position: product[n][v] = c * (v << 4n).
struct Nibble_products
{
    uint16_t product[4][16];

    explicit Nibble_products(uint16_t c)
    {
        for (int n = 0; n < 4; n++) {
            for (uint16_t v = 0; v < 16; v++) {
                product[n][v] = mul(c, uint16_t(v << (4 * n)));
            }
        }
    }
    uint16_t times(uint16_t x) const
    {
        return product[0][x & 15] ^ product[1][x >> 4 & 15] ^ product[2][x >> 8 & 15] ^
               product[3][x >> 12];
    }
};

} // namespace

uint16_t log_of(uint16_t a)
{
    return tables().log[a];
}

uint16_t exp_of(uint32_t l)
{
    return tables().exp[l % order];
}

uint16_t mul(uint16_t a, uint16_t b)
{
    if (a == 0 || b == 0) {
        return 0;
    }
    Tables const& t = tables();
    return t.exp[t.log[a] + t.log[b]];
}

uint16_t inv(uint16_t a)
{
    assert(a != 0 && "inverse of zero");
    Tables const& t = tables();
    return t.exp[order - t.log[a]];
}

uint16_t mul_reference(uint16_t a, uint16_t b)
{
    Tables const& t = tables();
    auto to_poly = [&](uint16_t c) {
        uint16_t p = 0;
        for (int i = 0; i < 16; i++) {
            if (c >> i & 1) {
                p ^= t.basis[i];
            }
        }
        return p;
    };
    uint16_t p = poly_mul_slow(to_poly(a), to_poly(b));
    // Back to Cantor coordinates by trying every element: slow, but shares
    // nothing with the tables.
    for (uint32_t c = 0; c < 65536; c++) {
        if (to_poly(uint16_t(c)) == p) {
            return uint16_t(c);
        }
    }
    return 0;
}

void mul_add(uint16_t* dst, uint16_t const* src, uint16_t c, size_t count)
{
    if (c == 0) {
        return;
    }
    if (c == 1) {
        add(dst, src, count);
        return;
    }
    Nibble_products const p(c);
    for (size_t i = 0; i < count; i++) {
        dst[i] ^= p.times(src[i]);
    }
}

void mul_in_place(uint16_t* dst, uint16_t c, size_t count)
{
    Nibble_products const p(c);
    for (size_t i = 0; i < count; i++) {
        dst[i] = p.times(dst[i]);
    }
}

void add(uint16_t* dst, uint16_t const* src, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        dst[i] ^= src[i];
    }
}

} // namespace qrbeam::frame::gf16
