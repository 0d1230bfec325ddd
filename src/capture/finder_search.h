// SPDX-License-Identifier: MIT
// Where a symbol lies in a picture that no decoder could read: its three
// finder patterns, found without decoding anything, and its side in modules,
// from the timing patterns between them. A camera that blurs or noises every
// frame past reading still shows the finder patterns, and with their place
// the frame analysis can tell why the frames fail (too small, blurred,
// mixed) instead of reporting no code at all.
//
// Plain C++ over a gray buffer, no decoder and no threads (the web page
// builds it too). It finds one symbol, the one whose finder patterns fit a
// square best; it does not read it, and it places its corners only to within
// a module or so: grid_fit.h fits the grid from there.
#pragma once

#include "capture/module_grid.h"

#include <optional>

namespace qrbeam::receiver {

// The outer corners and side of the symbol whose finder patterns `image`
// shows, clockwise from its top left as it reads; empty when no three
// finder patterns make a symbol whose timing patterns fit a side.
std::optional<Symbol_geometry> locate_symbol(Gray_view const& image);

} // namespace qrbeam::receiver
