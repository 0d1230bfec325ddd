// SPDX-License-Identifier: MIT
// Stand-in for the four ISA-L erasure-code calls reed_solomon.cpp makes, in
// plain C++ over GF(2^8) with polynomial 0x11D, so the WebAssembly core can
// decode the current code without ISA-L. Same matrices and results as ISA-L
// (Cauchy rows 1/(i ^ j) below an identity); slower, and only for web/.
// ec_init_tables keeps the raw coefficients instead of ISA-L's split tables.
#pragma once

#include <array>
#include <cstring>
#include <vector>

namespace isal_stand_in {

// Does the matrix and block arithmetic of Reed-Solomon coding on bytes, where adding is XOR and
// multiplying goes through logarithm tables built once. gf_gen_cauchy1_matrix supplies the
// coefficients and gf_invert_matrix inverts a square matrix. ec_init_tables stores coefficients in
// the form ec_encode_data reads, so it has to run before it.
struct Gf_tables
{
    // Zero has no logarithm; log[0] merely stays 0, so zero operands must be caught before a
    // lookup.
    std::array<unsigned char, 256> log{};
    // The 255 powers are stored twice in a row, so a sum of two logarithms, at most 508, needs no
    // reduction modulo 255.
    std::array<unsigned char, 512> exp{};
    Gf_tables()
    {
        unsigned x = 1;
        for (int i = 0; i < 255; i++) {
            exp[size_t(i)] = exp[size_t(i) + 255] = static_cast<unsigned char>(x);
            log[x] = static_cast<unsigned char>(i);
            x <<= 1;
            // Brings x back into eight bits: 0x80 doubles to 0x100, which becomes 0x1D.
            if (x & 0x100) {
                x ^= 0x11D;
            }
        }
    }
};

inline Gf_tables const& tables()
{
    static Gf_tables const t;
    return t;
}

inline unsigned char gf_mul(unsigned char a, unsigned char b)
{
    if (a == 0 || b == 0) {
        return 0;
    }
    auto const& t = tables();
    return t.exp[size_t(t.log[a]) + t.log[b]];
}

// The inverse of 2 is exp[254], 0x8E. For 1 the index is 255, which reads the repeated half. Zero
// has no inverse and yields 0.
inline unsigned char gf_inv(unsigned char a)
{
    auto const& t = tables();
    return a == 0 ? 0 : t.exp[size_t(255 - t.log[a])];
}

} // namespace isal_stand_in

// a must hold m * k bytes. Since i >= k > j, i ^ j is never 0 while m is at most 256; beyond that
// the cast to a byte could make it 0.
inline void gf_gen_cauchy1_matrix(unsigned char* a, int m, int k)
{
    std::memset(a, 0, size_t(k) * size_t(k));
    for (int i = 0; i < k; i++) {
        a[size_t(k) * size_t(i) + size_t(i)] = 1;
    }
    unsigned char* p = a + size_t(k) * size_t(k);
    for (int i = k; i < m; i++) {
        for (int j = 0; j < k; j++) {
            *p++ = isal_stand_in::gf_inv(static_cast<unsigned char>(i ^ j));
        }
    }
}

// Gauss-Jordan; in is destroyed. -1 when singular.
inline int gf_invert_matrix(unsigned char* in, unsigned char* out, int n)
{
    using isal_stand_in::gf_inv;
    using isal_stand_in::gf_mul;
    size_t const sn = size_t(n);
    std::memset(out, 0, sn * sn);
    // out starts as the identity and receives every row operation applied to in, so it holds the
    // inverse once in has become the identity.
    for (size_t i = 0; i < sn; i++) {
        out[i * sn + i] = 1;
    }
    for (size_t col = 0; col < sn; col++) {
        size_t pivot = col;
        while (pivot < sn && in[pivot * sn + col] == 0) {
            pivot++;
        }
        // No usable row is left for this column, so in is singular; both matrices stay half
        // worked.
        if (pivot == sn) {
            return -1;
        }
        for (size_t j = 0; j < sn && pivot != col; j++) {
            std::swap(in[pivot * sn + j], in[col * sn + j]);
            std::swap(out[pivot * sn + j], out[col * sn + j]);
        }
        unsigned char scale = gf_inv(in[col * sn + col]);
        for (size_t j = 0; j < sn; j++) {
            in[col * sn + j] = gf_mul(in[col * sn + j], scale);
            out[col * sn + j] = gf_mul(out[col * sn + j], scale);
        }
        for (size_t row = 0; row < sn; row++) {
            // Copied first, because the loop below turns this very element into 0.
            unsigned char f = in[row * sn + col];
            if (row == col || f == 0) {
                continue;
            }
            for (size_t j = 0; j < sn; j++) {
                in[row * sn + j] ^= gf_mul(f, in[col * sn + j]);
                out[row * sn + j] ^= gf_mul(f, out[col * sn + j]);
            }
        }
    }
    return 0;
}

inline void ec_init_tables(int k, int rows, unsigned char* a, unsigned char* g_tbls)
{
    std::memcpy(g_tbls, a, size_t(k) * size_t(rows));
}

inline void ec_encode_data(int len, int k, int rows, unsigned char* g_tbls, unsigned char** data,
                           unsigned char** coding)
{
    std::array<unsigned char, 256> product{};
    for (int r = 0; r < rows; r++) {
        // The products are XORed in, so the output must start at zero. It must not overlap the
        // data, which is read afterwards.
        std::memset(coding[r], 0, size_t(len));
        for (int j = 0; j < k; j++) {
            unsigned char c = g_tbls[size_t(r) * size_t(k) + size_t(j)];
            // Tabulates c times every byte value, so that each data byte costs one lookup.
            for (int v = 0; v < 256; v++) {
                product[size_t(v)] = isal_stand_in::gf_mul(c, static_cast<unsigned char>(v));
            }
            for (int i = 0; i < len; i++) {
                coding[r][i] ^= product[data[j][i]];
            }
        }
    }
}
