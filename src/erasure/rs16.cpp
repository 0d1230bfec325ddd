// SPDX-License-Identifier: MIT
// Block encoding and decoding of erasure code 2 (rs16.h).
//
// Decoding is erasure decoding in the evaluation domain: with E the points
// of 0 .. n-1 that are not known and L(x) the product of (x - e) over E, the
// product D * L is known at every point (zero on E), has degree < n and so is
// one inverse FFT away; its derivative at an erased point e is D(e) L'(e),
// and the locator's values come from erasure_locator_logs().
#include "erasure/rs16.h"

#include "erasure/gf16.h"

#include <algorithm>
#include <cassert>

namespace qrbeam::erasure::rs16 {

namespace {

constexpr uint32_t parity_coset = 1024;

uint32_t next_power_of_two(uint32_t x)
{
    uint32_t p = 1;
    while (p < x) {
        p <<= 1;
    }
    return p;
}

} // namespace

uint32_t span_of(uint32_t k)
{
    return next_power_of_two(std::max<uint32_t>(k, 1));
}

void coefficients_from_data(fft::Rows rows, uint32_t span)
{
    fft::ifft(rows, span, 0);
}

void parity_points(fft::Rows coefficients, uint32_t span, uint32_t first, uint32_t count,
                   fft::Rows out)
{
    assert(first >= span && first + count <= field_points && "not parity points");
    uint32_t n = std::min(span, parity_coset);
    std::vector<uint16_t> scratch(size_t(n) * coefficients.symbols);
    fft::Rows coset{scratch.data(), coefficients.symbols, coefficients.symbols};
    uint32_t end = first + count;
    for (uint32_t base = first - first % n; base < end; base += n) {
        uint32_t from = std::max(first, base), to = std::min(end, base + n);
        if (from == base && to == base + n && out.stride == coefficients.symbols &&
            out.symbols == coefficients.symbols) {
            // The whole coset is wanted: evaluate straight into out.
            fft::Rows direct{out.row(base - first), out.stride, out.symbols};
            fft::evaluate(coefficients, span, base, direct, n);
            continue;
        }
        fft::evaluate(coefficients, span, base, coset, n);
        for (uint32_t p = from; p < to; p++) {
            std::copy_n(coset.row(p - base), out.symbols, out.row(p - first));
        }
    }
}

uint32_t decode_work_rows(uint32_t k, std::vector<uint32_t> const& points)
{
    uint32_t top = 0;
    for (uint32_t p : points) {
        top = std::max(top, p);
    }
    return std::max(span_of(k), next_power_of_two(top + 1));
}

void decode(uint32_t k, std::vector<uint32_t> const& points, fft::Rows received, fft::Rows data)
{
    uint32_t span = span_of(k);
    uint32_t n = decode_work_rows(k, points);
    size_t symbols = data.symbols;

    // Known: what was received, and the zero padding of the data points.
    std::vector<uint8_t> erased(n, 1);
    std::fill(erased.begin() + k, erased.begin() + span, 0);
    for (uint32_t p : points) {
        erased[p] = 0;
    }
    bool all_data = std::none_of(erased.begin(), erased.begin() + k, [](uint8_t e) { return e; });
    for (size_t i = 0; i < points.size(); i++) {
        if (points[i] < k) {
            std::copy_n(received.row(i), symbols, data.row(points[i]));
        }
    }
    if (all_data) {
        return;
    }

    std::vector<uint16_t> logs = fft::erasure_locator_logs(erased, n);
    std::vector<uint16_t> work(size_t(n) * symbols, 0);
    fft::Rows w{work.data(), symbols, symbols};
    for (size_t i = 0; i < points.size(); i++) {
        uint32_t p = points[i];
        std::copy_n(received.row(i), symbols, w.row(p));
        gf16::mul_in_place(w.row(p), gf16::exp_of(logs[p]), symbols);
    }
    fft::ifft(w, n, 0);
    fft::formal_derivative(w, n);
    // Only points below span are wanted: the basis polynomials of index
    // span and up vanish there, so the first span coefficients suffice.
    fft::fft(w, span, 0);
    for (uint32_t p = 0; p < k; p++) {
        if (erased[p]) {
            std::copy_n(w.row(p), symbols, data.row(p));
            gf16::mul_in_place(data.row(p), gf16::exp_of(gf16::order - logs[p]), symbols);
        }
    }
}

void payload_to_row(uint8_t const* payload, size_t payload_bytes, uint16_t* row)
{
    for (size_t i = 0; i + 1 < payload_bytes; i += 2) {
        row[i / 2] = uint16_t(payload[i] | payload[i + 1] << 8);
    }
}

void row_to_payload(uint16_t const* row, size_t payload_bytes, uint8_t* payload)
{
    for (size_t i = 0; i + 1 < payload_bytes; i += 2) {
        payload[i] = uint8_t(row[i / 2]);
        payload[i + 1] = uint8_t(row[i / 2] >> 8);
    }
}

} // namespace qrbeam::erasure::rs16
