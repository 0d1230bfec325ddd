// SPDX-License-Identifier: MIT
// Frame drawing without a display: the square's geometry in each layout and
// the staging copy of the frame image (including images that do not fit).
#include "display/frame_drawing.h"
#include "surface_helpers.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(SquareGeometry, CentredInTheQrAreaOfEachLayout)
{
    struct Case
    {
        char const* layout;
        int area_width;
        int area_height;
        Square_geometry expected;
    };
    Case const cases[] = {
        // o = 99.00000393390656 rounds to the single 99.00000762939453
        {"windowed", 660, 660, {99.00000762939453f, 99.00000762939453f, 462.0f, 561.0f, 561.0f}},
        {"fullscreen 1920x1080", 1920, 1035, {597.75f, 155.25f, 724.5f, 1322.25f, 879.75f}},
        {"tall", 1080, 1875, {162.0f, 559.5f, 756.0f, 918.0f, 1315.5f}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.layout);
        Square_geometry const g = square_geometry(c.area_width, c.area_height);
        // Exact: the drawn square must land on the same pixels every time.
        EXPECT_EQ(g.x0, c.expected.x0);
        EXPECT_EQ(g.y0, c.expected.y0);
        EXPECT_EQ(g.side, c.expected.side);
        EXPECT_EQ(g.x1, c.expected.x1);
        EXPECT_EQ(g.y1, c.expected.y1);
    }
}

// A side x side image whose gray levels cover 0..255, including the levels
// that are negative as a signed char.
std::vector<char> make_image(int side)
{
    std::vector<char> image(static_cast<std::size_t>(side) * side);
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            image[static_cast<std::size_t>(i) * side + j] = static_cast<char>(i * 7 + j * 13);
        }
    }
    return image;
}

TEST(FillQrSurface, CopiesTheImageIntoTheTopLeftCornerOverGray)
{
    for (int side : {1, 200, 512}) {
        SCOPED_TRACE(testing::Message() << "side " << side);
        std::vector<char> const image = make_image(side);
        Guarded_surface qr(512, 512);
        ASSERT_TRUE(fill_qr_surface(qr.get(), side, side, image.data()));
        for (int r = 0; r < 512; ++r) {
            for (int c = 0; c < 512; ++c) {
                auto const g = (r < side && c < side) ? static_cast<uint8_t>(image[r * side + c])
                                                      : uint8_t{127};
                ASSERT_EQ(pixel_at(qr.get(), r, c), (Bytes4{g, g, g, g}))
                    << "row " << r << " column " << c;
            }
        }
        EXPECT_TRUE(qr.guards_intact());
    }
}

TEST(FillQrSurface, ImageThatCannotBeDrawnLeavesTheFillGray)
{
    std::vector<char> const big = make_image(600);
    struct Case
    {
        char const* what;
        int width;
        int height;
        char const* pixels;
    };
    Case const cases[] = {
        {"no frame yet", 0, 0, nullptr},
        {"one wider than the surface", 513, 512, big.data()},
        {"one taller than the surface", 512, 513, big.data()},
        {"one larger on both sides", 600, 600, big.data()},
        {"a negative side", -1, 10, big.data()},
        {"a side without pixels", 10, 10, nullptr},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Guarded_surface qr(512, 512);
        // Stale bytes from an earlier frame must be covered too.
        SDL_memset(qr.get()->pixels, 9, 512 * 2048);
        EXPECT_FALSE(fill_qr_surface(qr.get(), c.width, c.height, c.pixels));
        int wrong = 0;
        for (int r = 0; r < 512; ++r) {
            for (int col = 0; col < 512; ++col) {
                wrong += pixel_at(qr.get(), r, col) != Bytes4{127, 127, 127, 127};
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(qr.guards_intact());
    }
}

} // namespace
