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
    std::sort(levels.begin(), levels.end(), [](float a, float b) { return a < b; });
}

// `sorted`: ascending. Fewer than four levels are not split.
inline Level_split split_levels(std::vector<float> const& sorted)
{
    std::size_t const n = sorted.size();
    Level_split out;
    if (n < 4)
        return out;
    std::vector<double> prefix(n + 1, 0), prefix_sq(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        prefix[i + 1] = prefix[i] + sorted[i];
        prefix_sq[i + 1] = prefix_sq[i] + double(sorted[i]) * sorted[i];
    }
    double best_between = -1;
    for (std::size_t j = 2; j + 2 <= n; ++j) {
        double const m0 = prefix[j] / j, m1 = (prefix[n] - prefix[j]) / (n - j);
        double const between = double(j) * (n - j) * (m1 - m0) * (m1 - m0);
        if (between > best_between) {
            best_between = between;
            out.low_count = j;
        }
    }
    std::size_t const j = out.low_count;
    out.low = prefix[j] / j;
    out.high = (prefix[n] - prefix[j]) / (n - j);
    out.within = (prefix_sq[j] - j * out.low * out.low) +
                 (prefix_sq[n] - prefix_sq[j] - (n - j) * out.high * out.high);
    return out;
}

} // namespace qrbeam::receiver
