// SPDX-License-Identifier: MIT
// The box searched around a symbol's known place: its margin, its cut at
// the picture's edges, when it is halved, and that its pixels and the points
// read in it map back to the picture where they came from.
#include "capture/search_region.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using qrbeam::receiver::Search_region;
using qrbeam::receiver::Symbol_geometry;

// A square symbol of `modules` at `module_px`, top-left outer corner (x, y).
Symbol_geometry square(double x, double y, int modules, double module_px)
{
    double const side = modules * module_px;
    Symbol_geometry g;
    g.modules = modules;
    g.corners[0] = {x, y};
    g.corners[1] = {x + side, y};
    g.corners[2] = {x + side, y + side};
    g.corners[3] = {x, y + side};
    return g;
}

TEST(Search_region, a_quarter_side_each_way_cut_to_the_picture_halved_when_modules_are_wide)
{
    struct Case
    {
        char const* label;
        Symbol_geometry g;
        Search_region want;
    } const cases[] = {
        // Side 400: 100 px each way, the top-left corner down to a multiple of 8.
        {"middle, 4 px", square(700, 300, 100, 4), {600, 200, 601, 601, 1}},
        {"middle, 6 px", square(700, 300, 100, 6), {544, 144, 906, 906, 2}},
        {"at the top-left edge", square(30, 20, 100, 4), {0, 0, 531, 521, 1}},
        {"at the bottom-right edge", square(1600, 800, 100, 4), {1496, 696, 424, 384, 1}},
        {"off the picture", square(3000, 2000, 100, 4), {0, 0, 0, 0, 1}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Search_region const r = qrbeam::receiver::region_around(c.g, 1920, 1080);
        EXPECT_EQ(r.x, c.want.x);
        EXPECT_EQ(r.y, c.want.y);
        EXPECT_EQ(r.width, c.want.width);
        EXPECT_EQ(r.height, c.want.height);
        EXPECT_EQ(r.scale, c.want.scale);
    }
}

TEST(Search_region, pixels_and_points_map_back_to_where_they_came_from)
{
    // A linear ramp: a box filter's mean is the ramp at the block's centre.
    int const width = 64, height = 48, stride = 70;
    std::vector<uint8_t> picture(static_cast<std::size_t>(stride) * height);
    auto level = [](double x, double y) { return x + 3 * y; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture[static_cast<std::size_t>(y) * stride + x] = static_cast<uint8_t>(level(x, y));
    qrbeam::receiver::Gray_view const image{picture.data(), width, height, stride};
    for (int scale : {1, 2, 3}) {
        SCOPED_TRACE(::testing::Message() << "scale " << scale);
        Search_region const r{10, 6, 12 * scale, 9 * scale, scale};
        std::vector<uint8_t> buffer;
        auto const view = qrbeam::receiver::region_pixels(image, r, buffer);
        ASSERT_EQ(view.width, 12);
        ASSERT_EQ(view.height, 9);
        for (int y = 0; y < view.height; ++y)
            for (int x = 0; x < view.width; ++x) {
                auto const p = qrbeam::receiver::to_picture(
                    r, {static_cast<double>(x), static_cast<double>(y)});
                EXPECT_NEAR(view.pixels[static_cast<std::size_t>(y) * view.stride + x],
                            level(p.x, p.y), 0.5)
                    << "at " << x << ", " << y;
            }
    }
}

} // namespace
