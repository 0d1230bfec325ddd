// SPDX-License-Identifier: MIT
// Where to look for the symbol in a camera picture once its place is known:
// a box around the place it was last read, wide enough for a hand-held
// camera's shake, and shrunk by a box filter when its modules have pixels to
// spare, so a decoder reads a fraction of the pixels. The corners a decoder
// reports in the box map back to picture coordinates.
//
// Plain C++ over a gray buffer, no decoder and no threads: both receivers
// use it through frame_analysis.cpp, the page compiled to WebAssembly. It
// does not decide when to look at the whole picture instead; the caller does.
#pragma once

#include "capture/module_grid.h"

#include <vector>

namespace qrbeam::receiver {

// The box reaches this share of the symbol's side past it each way.
constexpr double search_margin_share = 0.25;
// Modules this wide in picture pixels or wider are read at half size: 3
// pixels a module read as well as more, and the corners a decoder gives at
// half size are a pixel less sure, which narrower modules would feel.
constexpr double halve_from_module_px = 6;

// A box of the picture (picture pixels) read at 1/scale of its size.
struct Search_region
{
    int x = 0, y = 0;          // top-left pixel in the picture
    int width = 0, height = 0; // picture pixels, multiples of scale
    int scale = 1;             // picture pixels per region pixel, each way
};

// The box around the symbol at `g` (side in modules known), with
// search_margin_share of its side each way, cut to the picture (width x
// height); halved when its modules are halve_from_module_px wide or more.
// Empty (width 0) when `g` lies wholly off the picture.
Search_region region_around(Symbol_geometry const& g, int width, int height);

// The picture point of point `p` in the region's own pixels (pixel centres at
// whole coordinates on both sides).
Point_f to_picture(Search_region const& r, Point_f p);

// The region's pixels: a view into `image` at scale 1, else the box-filtered
// pixels, written to `buffer` (reused; the view points into it).
Gray_view region_pixels(Gray_view const& image, Search_region const& r,
                        std::vector<uint8_t>& buffer);

} // namespace qrbeam::receiver
