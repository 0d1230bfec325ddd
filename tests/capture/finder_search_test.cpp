// SPDX-License-Identifier: MIT
// A symbol found by its finder patterns alone, in pictures a decoder may not
// read: sharp and blurred, small and large modules, turned any way (the
// corners must come clockwise from the top left as the symbol reads), noisy;
// and nothing found where no symbol is.
#include "camera_picture.h"
#include "capture/finder_search.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using qrbeam::test::Camera_look;

double apart(qrbeam::receiver::Point_f a, qrbeam::receiver::Point_f b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

TEST(Finder_search, finds_the_symbol_its_finder_patterns_show)
{
    struct Case
    {
        char const* label;
        int version;
        Camera_look look;
    } const cases[] = {
        {"sharp, 4.5 pixels", 16, {4.5, 0, 0, 2}},
        {"blurred past reading", 16, {4.5, 0, 1.9, 3}},
        {"blurred, turned a little", 11, {5.8, 7, 1.9, 3}},
        {"turned a quarter", 11, {5, 90, 0.8, 2}},
        {"upside down and askew", 11, {5, 200, 1.2, 2}},
        {"noisy", 11, {4.5, -15, 1.0, 12}},
        {"small modules", 11, {3.5, 0, 0.7, 2}},
        {"large modules", 3, {12, 30, 2.5, 2}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Case const& c = cases[i];
        SCOPED_TRACE(c.label);
        auto const filmed = qrbeam::test::film_symbol(c.version, c.look, static_cast<unsigned>(i));
        auto const found = qrbeam::receiver::locate_symbol(filmed.view());
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->modules, filmed.truth.modules);
        for (int k = 0; k < 4; ++k)
            EXPECT_LT(apart(found->corners[k], filmed.truth.corners[k]), c.look.module_px)
                << "corner " << k << " at " << found->corners[k].x << ", " << found->corners[k].y
                << ", truly " << filmed.truth.corners[k].x << ", " << filmed.truth.corners[k].y;
    }
}

TEST(Finder_search, finds_nothing_where_no_symbol_is)
{
    struct Case
    {
        char const* label;
        Camera_look look;
    } const cases[] = {
        {"a plain wall", {4.5, 0, 0, 2}},
        {"a noisy wall", {4.5, 0, 0, 25}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].label);
        auto const filmed = qrbeam::test::film_symbol(0, cases[i].look, static_cast<unsigned>(i));
        EXPECT_FALSE(qrbeam::receiver::locate_symbol(filmed.view()).has_value());
    }
    // A symbol half out of the picture shows one finder pattern, two at most.
    auto filmed = qrbeam::test::film_symbol(11, {5, 0, 0.8, 2}, 7);
    for (int y = 0; y < filmed.height; ++y)
        std::fill_n(filmed.pixels.begin() + y * filmed.width + filmed.width / 2, filmed.width / 2,
                    uint8_t{200});
    EXPECT_FALSE(qrbeam::receiver::locate_symbol(filmed.view()).has_value());
}

} // namespace
