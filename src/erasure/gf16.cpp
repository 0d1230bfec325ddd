// SPDX-License-Identifier: MIT
// GF(2^16) tables in the Cantor basis (see gf16.h). The tables are built
// from the polynomial basis: exp and log there, then every element mapped
// to its Cantor coordinates.
//
// The AVX2 multiply-add splits 32 symbols into a vector of low bytes and
// one of high bytes (a pack, which permutes the lanes), looks the four
// nibbles up in byte tables of the low and of the high half of each
// product, and interleaves the halves again (an unpack, which undoes the
// pack's permutation).
#include "erasure/gf16.h"

#include <array>
#include <cassert>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <vector>

namespace qrbeam::erasure::gf16 {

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

void mul_add_portable(uint16_t* dst, uint16_t const* src, uint16_t c, size_t count)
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

#if defined(__x86_64__)

__attribute__((target("avx2"))) static void mul_add_avx2(uint16_t* dst, uint16_t const* src,
                                                         uint16_t c, size_t count)
{
    if (c == 0) {
        return;
    }
    Nibble_products const p(c);
    alignas(16) uint8_t low[4][16], high[4][16];
    for (int n = 0; n < 4; n++) {
        for (int v = 0; v < 16; v++) {
            low[n][v] = uint8_t(p.product[n][v]);
            high[n][v] = uint8_t(p.product[n][v] >> 8);
        }
    }
    __m256i tl[4], th[4];
    for (int n = 0; n < 4; n++) {
        tl[n] =
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<__m128i const*>(low[n])));
        th[n] =
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<__m128i const*>(high[n])));
    }
    __m256i const nibble = _mm256_set1_epi8(0x0F), low_byte = _mm256_set1_epi16(0x00FF);
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(src + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(src + i + 16));
        __m256i lo =
            _mm256_packus_epi16(_mm256_and_si256(a, low_byte), _mm256_and_si256(b, low_byte));
        __m256i hi = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
        __m256i n0 = _mm256_and_si256(lo, nibble);
        __m256i n1 = _mm256_and_si256(_mm256_srli_epi16(lo, 4), nibble);
        __m256i n2 = _mm256_and_si256(hi, nibble);
        __m256i n3 = _mm256_and_si256(_mm256_srli_epi16(hi, 4), nibble);
        __m256i rl = _mm256_xor_si256(
            _mm256_xor_si256(_mm256_shuffle_epi8(tl[0], n0), _mm256_shuffle_epi8(tl[1], n1)),
            _mm256_xor_si256(_mm256_shuffle_epi8(tl[2], n2), _mm256_shuffle_epi8(tl[3], n3)));
        __m256i rh = _mm256_xor_si256(
            _mm256_xor_si256(_mm256_shuffle_epi8(th[0], n0), _mm256_shuffle_epi8(th[1], n1)),
            _mm256_xor_si256(_mm256_shuffle_epi8(th[2], n2), _mm256_shuffle_epi8(th[3], n3)));
        auto* d = reinterpret_cast<__m256i*>(dst + i);
        _mm256_storeu_si256(d,
                            _mm256_xor_si256(_mm256_loadu_si256(d), _mm256_unpacklo_epi8(rl, rh)));
        _mm256_storeu_si256(
            d + 1, _mm256_xor_si256(_mm256_loadu_si256(d + 1), _mm256_unpackhi_epi8(rl, rh)));
    }
    for (; i < count; i++) {
        dst[i] ^= p.times(src[i]);
    }
}

using Mul_add = void (*)(uint16_t*, uint16_t const*, uint16_t, size_t);

static Mul_add chosen_mul_add()
{
    static Mul_add const chosen = __builtin_cpu_supports("avx2") ? mul_add_avx2 : mul_add_portable;
    return chosen;
}

void mul_add(uint16_t* dst, uint16_t const* src, uint16_t c, size_t count)
{
    if (c == 1) {
        add(dst, src, count);
        return;
    }
    chosen_mul_add()(dst, src, c, count);
}

char const* mul_add_path()
{
    return chosen_mul_add() == mul_add_portable ? "portable" : "avx2";
}

#else

void mul_add(uint16_t* dst, uint16_t const* src, uint16_t c, size_t count)
{
    mul_add_portable(dst, src, c, count);
}

char const* mul_add_path()
{
    return "portable";
}

#endif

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

} // namespace qrbeam::erasure::gf16
