// SPDX-License-Identifier: MIT
// How soft the picture of a symbol is, measured on its module grid, to tell
// a blurred or noisy camera from one that mixes two sender frames: both
// leave mid-gray modules, but a mix keeps the edges sharp, so a module alone
// among four of the other colour keeps its full contrast in at least one of
// the two frames, and the inside of a module even; blur dims every lone
// module, and noise spreads the levels inside a module.
//
// Plain C++ over a gray buffer; it judges nothing itself (symbol_check.cpp
// does).
#pragma once

#include "capture/module_grid.h"

namespace qrbeam::receiver {

struct Module_texture
{
    // The contrast of a lone module (its four neighbours all of the other
    // colour) against them, as a share of the finder patterns' dark-to-light
    // span: the upper quartile over the symbol. Near 1 when sharp, lower the
    // more the picture is blurred. 1 when too few were found.
    double lone_contrast = 1;
    // The standard deviation of the levels inside modules whose eight
    // neighbours all have their colour, as a share of that span: noise.
    double spread = 0;
    int lone_modules = 0; // lone modules measured
    int even_modules = 0; // modules whose spread was measured
};

// Measures `image` on the grid `map`, whose module centres `samples` holds
// (sample_modules).
Module_texture measure_texture(Gray_view const& image, Module_map const& map,
                               Module_samples const& samples);

} // namespace qrbeam::receiver
