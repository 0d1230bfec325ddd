// SPDX-License-Identifier: MIT
// One block of erasure code 2: systematic Reed-Solomon over GF(2^16) on the
// additive FFT (additive_fft.h). A block of k data shards is the polynomial
// of degree < span (span = k rounded up to a power of two) that takes the
// data's values at points 0 .. k-1 and zero at points k .. span-1; parity
// shards are its values at further points, span .. 65535. Any k distinct
// points of a block give back its data (the zero points are known to both
// ends), so the code is MDS.
//
// Shards are rows of 16-bit symbols here; payload bytes map to symbols two
// at a time, little-endian (payload_to_row / row_to_payload).
#pragma once

#include "erasure/additive_fft.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qrbeam::erasure::rs16 {

constexpr uint32_t field_points = 65536;
constexpr uint32_t max_span = 32768; // data points of a block, padding included

// k rounded up to a power of two (k >= 1).
uint32_t span_of(uint32_t k);

// Rows 0 .. k-1 hold data, rows k .. span-1 zero; afterwards the rows hold
// the block's coefficients.
void coefficients_from_data(fft::Rows rows, uint32_t span);

// Parity for the points first .. first+count-1 (all at or above span) into
// out, from the block's coefficients. Works through aligned cosets of up to
// 1024 points with a scratch of that many rows.
void parity_points(fft::Rows coefficients, uint32_t span, uint32_t first, uint32_t count,
                   fft::Rows out);

// Rebuilds the k data rows of a block from received points (distinct, each
// below k or at/above span, at least k of them; received row i holds point
// points[i]). data receives rows 0 .. k-1. Allocates the decoding work:
// decode_work_rows(k, points) rows.
void decode(uint32_t k, std::vector<uint32_t> const& points, fft::Rows received, fft::Rows data);

// Rows of work decode() needs: the smallest power of two above every point
// and at least span.
uint32_t decode_work_rows(uint32_t k, std::vector<uint32_t> const& points);

void payload_to_row(uint8_t const* payload, size_t payload_bytes, uint16_t* row);
void row_to_payload(uint16_t const* row, size_t payload_bytes, uint8_t* payload);

} // namespace qrbeam::erasure::rs16
