// SPDX-License-Identifier: MIT
// Fitting a symbol's module grid to the picture. A decoder's four corners
// place the grid to within a pixel or two, which at 4-5 pixels per module
// puts the far modules' samples on their neighbours' edges. Every frame of a
// file shares its finder and alignment patterns, sharp even where two frames
// mix, so they are found again in the picture itself and the grid is fitted
// to them: a projective map by least squares, then the leftover offsets at
// the alignment patterns interpolated between them.
//
// Plain C++ over a gray buffer, no decoder and no threads (the web page
// builds it too). It does not find a symbol from nothing: it needs a place
// within about a module and a half of the truth, and the side in modules.
#pragma once

#include "capture/module_grid.h"
#include "capture/qr_symbol.h"

#include <vector>

namespace qrbeam::receiver {

// The grid of the symbol near `g` (corners and side) in `image`, fitted to
// its finder and alignment patterns; corner_map(g) when too few of them are
// found to fit.
Module_map fit_module_grid(Gray_view const& image, Symbol_geometry const& g);

// The corners and side of `map`, as a decoder would report them.
Symbol_geometry geometry_of(Module_map const& map);

// Whether `map` was fitted to most of its symbol's patterns, so that the
// symbol is surely where it says.
bool is_well_fitted(Module_map const& map);

} // namespace qrbeam::receiver
