// SPDX-License-Identifier: MIT
// GF(2^16) arithmetic for erasure code 2, with elements written in a Cantor
// basis: an element's 16 bits are its coordinates on v_0 .. v_15, where
// v_0 = 1 and v_i^2 + v_i = v_(i-1). In that basis addition is XOR and the
// subspace polynomials of the additive FFT (additive_fft.h) take the simple
// form s_j(x) = x >> j, which is what makes the transforms short.
//
// Multiplication goes through log and exp tables made once per process, on
// first use (the field is GF(2)[x] / (x^16 + x^5 + x^3 + x^2 + 1), the
// basis found by search). A vector multiply-add by a constant splits each
// symbol into four nibbles and looks each up in a 16-entry table, which is
// branch-free and stays in the first-level cache. mul_add takes an AVX2
// path where the processor has it (gf16.cpp) and the portable path
// otherwise; the portable path alone serves WebAssembly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qrbeam::erasure::gf16 {

constexpr uint32_t order = 65535; // size of the multiplicative group

// log of a non-zero element (0 .. 65534); log(0) is given as 0, which the
// erasure locator relies on.
uint16_t log_of(uint16_t a);
// exp_of(log_of(a)) == a for a != 0; l taken modulo 65535.
uint16_t exp_of(uint32_t l);
uint16_t mul(uint16_t a, uint16_t b);
// Multiplicative inverse; a != 0.
uint16_t inv(uint16_t a);

// Product of two elements by shift-and-add in the polynomial basis, with
// the basis change done bit by bit: slow, and independent of the tables.
// For tests.
uint16_t mul_reference(uint16_t a, uint16_t b);

// dst[i] ^= c * src[i] for count symbols.
void mul_add(uint16_t* dst, uint16_t const* src, uint16_t c, size_t count);
// The same, always through the portable path.
void mul_add_portable(uint16_t* dst, uint16_t const* src, uint16_t c, size_t count);
// The path mul_add takes on this processor: "avx2" or "portable".
char const* mul_add_path();
// dst[i] = c * dst[i].
void mul_in_place(uint16_t* dst, uint16_t c, size_t count);
// dst[i] ^= src[i].
void add(uint16_t* dst, uint16_t const* src, size_t count);

} // namespace qrbeam::erasure::gf16
