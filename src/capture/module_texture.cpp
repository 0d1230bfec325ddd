// SPDX-License-Identifier: MIT
// The texture of a symbol's picture (see the header). Levels are read with
// bilinear interpolation between pixels at points given in modules; the
// module classes (dark, light, neither) and the contrasts come from the
// finder patterns' own levels, as middle_share takes them.
#include "capture/module_texture.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

namespace qrbeam::receiver {

namespace {

// Points this far from a module's centre, in modules, are inside it still.
constexpr double edge_offset = 0.25;
// A module whose level differs from its four neighbours' by more than this
// share of the span is of the other colour (a lone module).
constexpr double lone_min_contrast = 0.2;

// The level at picture point p, interpolated; -1 off the picture.
double level_at(Gray_view const& image, Point_f p)
{
    double const x = p.x - 0.5, y = p.y - 0.5; // pixel centres
    if (!(x >= 0 && y >= 0 && x < image.width - 1 && y < image.height - 1))
        return -1;
    int const x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    double const ax = x - x0, ay = y - y0;
    uint8_t const* row = image.pixels + static_cast<std::size_t>(y0) * image.stride + x0;
    double const top = (1 - ax) * row[0] + ax * row[1];
    double const bottom = (1 - ax) * row[image.stride] + ax * row[image.stride + 1];
    return (1 - ay) * top + ay * bottom;
}

// -1 dark, 1 light, 0 neither, from a level scaled to the finder levels.
int class_of(double scaled)
{
    return scaled < 0.25 ? -1 : scaled > 0.75 ? 1 : 0;
}

struct Scale
{
    double dark = 0, span = 255;
    double of(float level) const { return (level - dark) / span; }
};

Scale finder_scale(Module_samples const& s)
{
    Scale k;
    double light = 255;
    finder_levels(s, k.dark, light);
    k.span = light - k.dark;
    return k;
}

// The variance of the levels at nine points inside module (c, r); -1 off
// the picture.
double inner_variance(Gray_view const& image, Module_map const& map, int c, int r)
{
    double sum = 0, sum2 = 0;
    for (double dv : {-edge_offset, 0.0, edge_offset})
        for (double du : {-edge_offset, 0.0, edge_offset}) {
            double const v = level_at(image, map.at(c + 0.5 + du, r + 0.5 + dv));
            if (v < 0)
                return -1;
            sum += v;
            sum2 += v * v;
        }
    double const mean = sum / 9;
    return std::max(0.0, sum2 / 9 - mean * mean);
}

} // namespace

Module_texture measure_texture(Gray_view const& image, Module_map const& map,
                               Module_samples const& s)
{
    assert(s.modules == map.modules && s.value.size() == std::size_t(s.modules) * s.modules &&
           "samples taken on another grid");
    Module_texture t;
    Scale const k = finder_scale(s);
    if (k.span <= 0)
        return t;
    int const n = s.modules;
    auto level = [&](int c, int r) { return s.value[std::size_t(r) * n + c]; };
    auto cls = [&](int c, int r) { return class_of(k.of(level(c, r))); };
    std::vector<double> lone;
    double variance_sum = 0;
    for (int r = 1; r < n - 1; ++r)
        for (int c = 1; c < n - 1; ++c) {
            int const around = cls(c - 1, r);
            if (around == 0 || cls(c + 1, r) != around || cls(c, r - 1) != around ||
                cls(c, r + 1) != around)
                continue;
            double const mean_around = (k.of(level(c - 1, r)) + k.of(level(c + 1, r)) +
                                        k.of(level(c, r - 1)) + k.of(level(c, r + 1))) /
                                       4;
            double const contrast = (k.of(level(c, r)) - mean_around) * -around;
            if (contrast > lone_min_contrast) {
                lone.push_back(contrast);
                continue;
            }
            bool even = cls(c, r) == around;
            for (int dr = -1; even && dr <= 1; dr += 2)
                for (int dc = -1; even && dc <= 1; dc += 2)
                    even = cls(c + dc, r + dr) == around;
            double const v = even ? inner_variance(image, map, c, r) : -1;
            if (v >= 0) {
                variance_sum += v;
                ++t.even_modules;
            }
        }
    t.lone_modules = static_cast<int>(lone.size());
    if (lone.size() >= 4) {
        // The upper quartile: in a mix, a lone module is often lone in only
        // one of the two frames, at half contrast; blur dims every one.
        auto const at = lone.begin() + static_cast<long>(lone.size() * 3 / 4);
        std::nth_element(lone.begin(), at, lone.end());
        t.lone_contrast = *at;
    }
    if (t.even_modules > 0)
        t.spread = std::sqrt(variance_sum / t.even_modules) / k.span;
    return t;
}

} // namespace qrbeam::receiver
