// SPDX-License-Identifier: MIT
// The transforms of additive_fft.h. In the Cantor basis the subspace
// polynomial of dimension j, normalised, maps point x to the element x >> j;
// so the twiddle ("skew") of a butterfly layer j over the block of points
// starting at p is just the element p >> j, and no skew table is kept.
//
// One butterfly layer j splits a polynomial D = D0 + s_j * D1 on a coset
// into D0 + w D1 on the lower half and D0 + (w + 1) D1 on the upper half,
// w being the skew: a ^= w * b; b ^= a. The inverse undoes it in reverse.
#include "erasure/additive_fft.h"

#include "erasure/gf16.h"

#include <cassert>

namespace qrbeam::erasure::fft {

namespace {

uint32_t log2_exact(uint32_t n)
{
    assert(n != 0 && (n & (n - 1)) == 0 && "not a power of two");
    uint32_t l = 0;
    while ((1u << l) < n) {
        l++;
    }
    return l;
}

// Walsh-Hadamard transform modulo 65535, in place.
void walsh_hadamard(std::vector<uint32_t>& x)
{
    size_t n = x.size();
    for (size_t h = 1; h < n; h <<= 1) {
        for (size_t r = 0; r < n; r += 2 * h) {
            for (size_t i = r; i < r + h; i++) {
                uint32_t a = x[i], b = x[i + h];
                x[i] = (a + b) % gf16::order;
                x[i + h] = (a + gf16::order - b) % gf16::order;
            }
        }
    }
}

} // namespace

void fft(Rows rows, uint32_t n, uint32_t offset)
{
    for (uint32_t j = log2_exact(n); j-- > 0;) {
        uint32_t h = 1u << j;
        for (uint32_t r = 0; r < n; r += 2 * h) {
            auto skew = uint16_t((offset + r) >> j);
            for (uint32_t i = r; i < r + h; i++) {
                gf16::mul_add(rows.row(i), rows.row(i + h), skew, rows.symbols);
                gf16::add(rows.row(i + h), rows.row(i), rows.symbols);
            }
        }
    }
}

void ifft(Rows rows, uint32_t n, uint32_t offset)
{
    uint32_t layers = log2_exact(n);
    for (uint32_t j = 0; j < layers; j++) {
        uint32_t h = 1u << j;
        for (uint32_t r = 0; r < n; r += 2 * h) {
            auto skew = uint16_t((offset + r) >> j);
            for (uint32_t i = r; i < r + h; i++) {
                gf16::add(rows.row(i + h), rows.row(i), rows.symbols);
                gf16::mul_add(rows.row(i), rows.row(i + h), skew, rows.symbols);
            }
        }
    }
}

// Folding: the butterfly layers above n, taken only along the branch that
// leads to the wanted coset, multiply the coefficient at h * n + u by the
// product of the skews of the set bits of h. The skew of layer j on that
// branch is offset >> j.
void evaluate(Rows coefficients, uint32_t k, uint32_t offset, Rows out, uint32_t n)
{
    uint32_t log_n = log2_exact(n), log_k = log2_exact(k);
    assert(n <= k && offset % n == 0 && "coset not aligned");
    std::vector<uint16_t> factor(k / n);
    factor[0] = 1;
    for (uint32_t q = 0; q < log_k - log_n; q++) {
        auto skew = uint16_t(offset >> (log_n + q));
        for (uint32_t h = 0; h < (1u << q); h++) {
            factor[h + (1u << q)] = gf16::mul(factor[h], skew);
        }
    }
    for (uint32_t u = 0; u < n; u++) {
        uint16_t* dst = out.row(u);
        for (size_t s = 0; s < out.symbols; s++) {
            dst[s] = 0;
        }
        for (uint32_t h = 0; h < k / n; h++) {
            gf16::mul_add(dst, coefficients.row(h * n + u), factor[h], out.symbols);
        }
    }
    fft(out, n, offset);
}

// The derivative of X_i is the sum of X_(i - 2^b) over the set bits b of i,
// so coefficient t of the derivative is the sum of d[t + 2^b] over the clear
// bits b of t. In place, in increasing order, every d[j + len] is read
// before it is itself changed.
void formal_derivative(Rows rows, uint32_t n)
{
    for (uint32_t i = 1; i < n; i++) {
        uint32_t len = i & (0u - i);
        for (uint32_t j = i - len; j < i; j++) {
            gf16::add(rows.row(j), rows.row(j + len), rows.symbols);
        }
    }
}

// log prod (x_i + x_j) = sum over erased j of log(x_(i xor j)): a XOR
// convolution of the erasure flags with the log table, done with three
// Walsh-Hadamard transforms modulo 65535. log(0) = 0 drops the j = i term.
// The inverse transform divides by n, which modulo 65535 (= 2^16 - 1) is a
// multiplication by 2^(16 - log2 n).
std::vector<uint16_t> erasure_locator_logs(std::vector<uint8_t> const& erased, uint32_t n)
{
    uint32_t log_n = log2_exact(n);
    std::vector<uint32_t> flags(n), logs(n);
    for (uint32_t i = 0; i < n; i++) {
        flags[i] = erased[i] ? 1 : 0;
        logs[i] = gf16::log_of(uint16_t(i));
    }
    walsh_hadamard(flags);
    walsh_hadamard(logs);
    for (uint32_t i = 0; i < n; i++) {
        flags[i] = uint32_t(uint64_t(flags[i]) * logs[i] % gf16::order);
    }
    walsh_hadamard(flags);
    uint64_t scale = (uint64_t(1) << (16 - log_n)) % gf16::order;
    std::vector<uint16_t> out(n);
    for (uint32_t i = 0; i < n; i++) {
        out[i] = uint16_t(flags[i] * scale % gf16::order);
    }
    return out;
}

} // namespace qrbeam::erasure::fft
