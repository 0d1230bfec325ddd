// SPDX-License-Identifier: MIT
// The box is the corners' bounding box grown by a share of the symbol's
// longer extent, so a tilted symbol keeps its margin too. Shrinking averages
// each scale x scale block of pixels (a box filter): sharp enough for a
// decoder at 3 pixels per module and more, and it averages the camera's
// noise instead of aliasing it.
#include "capture/search_region.h"

#include <algorithm>
#include <cmath>

namespace qrbeam::receiver {

Search_region region_around(Symbol_geometry const& g, int width, int height)
{
    double left = g.corners[0].x, right = left, top = g.corners[0].y, bottom = top;
    for (auto const& c : g.corners) {
        left = std::min(left, c.x);
        right = std::max(right, c.x);
        top = std::min(top, c.y);
        bottom = std::max(bottom, c.y);
    }
    double const margin = search_margin_share * std::max(right - left, bottom - top);
    // Corners on multiples of 8 keep a block-wise binarizer's blocks where
    // they lie in the whole picture, so the box reads as the picture does.
    double const x0 = std::max(0.0, std::floor((left - margin) / 8) * 8);
    double const y0 = std::max(0.0, std::floor((top - margin) / 8) * 8);
    double const x1 = std::min(static_cast<double>(width), std::ceil(right + margin) + 1);
    double const y1 = std::min(static_cast<double>(height), std::ceil(bottom + margin) + 1);
    Search_region r;
    if (!(x1 > x0 && y1 > y0))
        return r;
    r.scale = g.modules > 0 && module_pixels(g) >= halve_from_module_px ? 2 : 1;
    r.x = static_cast<int>(x0);
    r.y = static_cast<int>(y0);
    r.width = static_cast<int>(x1 - x0) / r.scale * r.scale;
    r.height = static_cast<int>(y1 - y0) / r.scale * r.scale;
    if (r.width == 0 || r.height == 0)
        r = Search_region{};
    return r;
}

Point_f to_picture(Search_region const& r, Point_f p)
{
    double const centre = (r.scale - 1) / 2.0; // of a block, from its first pixel
    return {r.x + r.scale * p.x + centre, r.y + r.scale * p.y + centre};
}

Gray_view region_pixels(Gray_view const& image, Search_region const& r,
                        std::vector<uint8_t>& buffer)
{
    uint8_t const* const first =
        image.pixels + static_cast<std::ptrdiff_t>(r.y) * image.stride + r.x;
    if (r.scale == 1)
        return {first, r.width, r.height, image.stride};
    int const s = r.scale, w = r.width / s, h = r.height / s;
    int const area = s * s;
    buffer.resize(static_cast<std::size_t>(w) * h);
    std::vector<unsigned> sums(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int j = 0; j < s; ++j) {
            uint8_t const* row = first + static_cast<std::ptrdiff_t>(y * s + j) * image.stride;
            for (int x = 0; x < w; ++x)
                for (int i = 0; i < s; ++i)
                    sums[x] += row[x * s + i];
        }
        uint8_t* out = buffer.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x)
            out[x] = static_cast<uint8_t>((sums[x] + area / 2) / area);
    }
    return {buffer.data(), w, h, w};
}

} // namespace qrbeam::receiver
