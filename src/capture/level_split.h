// SPDX-License-Identifier: MIT
// Two classes of gray levels split by Otsu's rule (the split that keeps the
// classes' means farthest apart, weighted by their sizes): how blend
// recovery tells dark modules from light ones in a band of a mixed picture.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qrbeam::receiver {

struct Level_split
{
    std::size_t low_count = 0; // levels in the low class; 0: too few levels to split
    double low = 0, high = 0;  // the classes' means
    double within = 0;         // sum of squared distances to the class means
};

// Sorts levels ascending. The comparator is our own so that the sort is
// compiled here: WebAssembly's C++ library ships std::sort for float built
// with its comparator called out of line, which made sorting a fifth of
// blend recovery's time in the page.
inline void sort_levels(std::vector<float>& levels)
{
    auto const less = [](float a, float b) { return a < b; };
    if (!std::is_sorted(levels.begin(), levels.end(), less))
        std::sort(levels.begin(), levels.end(), less);
}

// `sorted`: ascending. Fewer than four levels are not split.
inline Level_split split_levels(std::vector<float> const& sorted)
{
    std::size_t const n = sorted.size();
    Level_split out;
    if (n < 4)
        return out;
    // Running sums in place of prefix arrays (it runs for every group of
    // every attempt): the same additions in the same order.
    double total = 0, total_sq = 0;
    for (float v : sorted) {
        total += v;
        total_sq += double(v) * v;
    }
    double best_between = -1, prefix = sorted[0], best_prefix = 0;
    for (std::size_t j = 2; j + 2 <= n; ++j) {
        prefix += sorted[j - 1];
        double const m0 = prefix / j, m1 = (total - prefix) / (n - j);
        double const between = double(j) * (n - j) * (m1 - m0) * (m1 - m0);
        if (between > best_between) {
            best_between = between;
            out.low_count = j;
            best_prefix = prefix;
        }
    }
    std::size_t const j = out.low_count;
    double low_sq = 0;
    for (std::size_t i = 0; i < j; ++i)
        low_sq += double(sorted[i]) * sorted[i];
    out.low = best_prefix / j;
    out.high = (total - best_prefix) / (n - j);
    out.within =
        (low_sq - j * out.low * out.low) + (total_sq - low_sq - (n - j) * out.high * out.high);
    return out;
}

} // namespace qrbeam::receiver
