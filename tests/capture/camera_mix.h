// SPDX-License-Identifier: MIT
// Two sender frames' modules as a camera sees them mixed, for the blend
// tests: in linear light at a share that changes down the picture (a
// rolling shutter, an exposure across a change of frame), gamma-encoded,
// noised, and sampled at each module's centre on a symbol rolled 2 degrees,
// so rows of modules slant across picture rows. No picture is drawn: the
// samples are what module_grid.h would take from one.
#pragma once

#include "capture/module_grid.h"
#include "capture/qr_symbol.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <random>

namespace qrbeam::test {

// A figure that changes down the symbol: y is a module centre's picture row,
// 0 at the top of the symbol, 1 at its bottom.
using Down_the_symbol = std::function<double(double y)>;

// The modules of `first` and `second` (each `modules` on a side) mixed,
// `first_share(y)` of the first in linear light, with Gaussian noise of
// `noise_sd(y)` levels; module_px: the picture rows a module spans.
inline receiver::Module_samples film_mix(receiver::Module_bits const& first,
                                         receiver::Module_bits const& second, int modules,
                                         double module_px, Down_the_symbol const& first_share,
                                         Down_the_symbol const& noise_sd, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 1);
    receiver::Module_samples s;
    s.modules = modules;
    for (int r = 0; r < modules; ++r)
        for (int c = 0; c < modules; ++c) {
            std::size_t const i = static_cast<std::size_t>(r) * modules + c;
            double const y = (r + 0.5 + 0.035 * c) / modules;
            double const inside = std::clamp(y, 0.0, 1.0);
            double const a = first_share(inside);
            double const dark = 0.02, light = 0.9;
            double const linear =
                a * (first[i] ? dark : light) + (1 - a) * (second[i] ? dark : light);
            double const level = 255 * std::pow(linear, 1 / 2.2) + noise_sd(inside) * noise(rng);
            s.value.push_back(static_cast<float>(std::clamp(level, 0.0, 255.0)));
            s.camera_y.push_back(static_cast<float>(y * modules * module_px));
        }
    return s;
}

} // namespace qrbeam::test
