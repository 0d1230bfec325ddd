// SPDX-License-Identifier: MIT
// The additive FFT over GF(2^16) (Lin, Chung and Han, FOCS 2014) on which
// erasure code 2 rests, applied to shards: every transform works on whole
// rows of symbols at once, row i being the value (or coefficient) at
// point i. Point i is the field element whose Cantor coordinates are the
// bits of i (gf16.h), so the 65,536 points fall into cosets of subspaces:
// points [b, b + 2^t) for b a multiple of 2^t.
//
// Polynomials are held in the novel basis X_i (the products of the
// subspace polynomials named by the bits of i). fft() evaluates a
// polynomial of degree < n on a coset of n points and ifft() is its
// inverse; both cost (n/2) log2(n) multiply-adds per symbol. Decoding uses
// the formal derivative in that basis and the erasure locator computed with
// the Walsh-Hadamard transform in the log domain.
//
// Pure arithmetic: no allocation beyond what a call documents, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qrbeam::erasure::fft {

// A run of rows: row i starts at data + i * stride; each row has `symbols`
// symbols (symbols <= stride).
struct Rows
{
    uint16_t* data;
    size_t stride;
    size_t symbols;

    uint16_t* row(size_t i) const { return data + i * stride; }
};

// Coefficients (rows 0 .. n-1) to the values at points offset .. offset+n-1;
// n a power of two, offset a multiple of n.
void fft(Rows rows, uint32_t n, uint32_t offset);
// Values at points offset .. offset+n-1 to coefficients.
void ifft(Rows rows, uint32_t n, uint32_t offset);

// Values at the n points from offset (n a power of two, offset a multiple
// of n) of the polynomial whose k coefficients are coefficients (k a power
// of two, n <= k): folds the polynomial onto that coset, then an n-point
// fft. Costs k + (n/2) log2(n) multiply-adds per symbol; beyond out (n
// rows) it allocates only the k / n folding factors.
void evaluate(Rows coefficients, uint32_t k, uint32_t offset, Rows out, uint32_t n);

// In place: coefficients of the formal derivative, for n coefficients.
void formal_derivative(Rows rows, uint32_t n);

// Erasure locator over points 0 .. n-1 (n a power of two) for the erased
// points marked in erased (n flags): for a point that is not erased, the log
// of prod over erased j of (x_i + x_j); for an erased point, the log of the
// same product without j = i (the derivative of the locator there).
std::vector<uint16_t> erasure_locator_logs(std::vector<uint8_t> const& erased, uint32_t n);

} // namespace qrbeam::erasure::fft
