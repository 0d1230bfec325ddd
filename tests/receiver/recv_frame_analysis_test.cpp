// SPDX-License-Identifier: MIT
// The core's frame analysis with qrbeam-recv's own decoders, at 4 and 6
// pixels a module (a box read at full and at half size, its corners mapped
// back): the whole picture until a place is known, then a box around it,
// the whole picture again when its turn comes or when the code is no longer
// at its place, so a code that moved far is read again in the very frame it
// moved.
#include "qr_test_image.h"
#include "receiver/recv_frame_analysis.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using qrbeam::receiver::Frame_search;

constexpr int width = 960, height = 540;

// A camera picture of `code` with its top-left pixel (quiet zone included)
// at (x, y) on a light wall.
std::vector<uint8_t> picture_with(qrbeam::receiver::Gray_frame const& code, int x, int y)
{
    std::vector<uint8_t> p(static_cast<std::size_t>(width) * height, 230);
    for (int r = 0; r < code.height; ++r)
        std::copy_n(&code.pixels[static_cast<std::size_t>(r) * code.width], code.width,
                    &p[static_cast<std::size_t>(y + r) * width + x]);
    return p;
}

TEST(Frame_analysis, a_code_moved_out_of_its_box_is_read_again_in_that_frame)
{
    // Version 11 (61 modules) with a 4-module quiet zone; at 6 pixels per
    // module its box is read at half size.
    auto const payload = qrbeam::test::all_byte_values(300);
    struct Place
    {
        int x, y;
    };
    struct Size
    {
        int module_px;
        Place a, b; // b lies far outside a's box
    } const sizes[] = {{4, {40, 40}, {620, 230}}, {6, {20, 20}, {520, 110}}};
    for (auto const& size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.module_px << " px per module");
        auto const code = qrbeam::test::draw_qr(payload, 69 * size.module_px);
        auto const at_a = picture_with(code, size.a.x, size.a.y);
        auto const at_b = picture_with(code, size.b.x, size.b.y);
        struct Case
        {
            bool moved;
            Frame_search search;
        };
        std::vector<Case> cases;
        cases.push_back({false, Frame_search::whole}); // no place known yet
        for (int i = 1; i < 10; ++i)
            cases.push_back({false, Frame_search::region});
        cases.push_back({true, Frame_search::region_then_whole}); // frame 10: moved
        for (int i = 11; i < 15; ++i)
            cases.push_back({true, Frame_search::region});
        cases.push_back({true, Frame_search::whole}); // frame 15, 0.5 s on: the whole's turn
        cases.push_back({true, Frame_search::region});

        qrbeam::receiver::Qr_decoder decoder;
        qrbeam::receiver::Frame_analyser analyser(true);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "frame " << i);
            Place const where = cases[i].moved ? size.b : size.a;
            auto const& pixels = cases[i].moved ? at_b : at_a;
            auto const found = qrbeam::receiver::analyse_frame(
                decoder, analyser, {pixels.data(), width, height, width}, i, i / 30.0);
            EXPECT_EQ(found.search, cases[i].search);
            ASSERT_EQ(found.payloads.size(), 1u);
            EXPECT_EQ(found.payloads[0], payload);
            EXPECT_EQ(found.report.outcome, qrbeam::receiver::Frame_outcome::read);
            // The symbol's outer top-left corner, in the picture.
            double const quiet_px = 4 * size.module_px - 0.5;
            EXPECT_EQ(found.geometry.modules, 61);
            EXPECT_LT(std::hypot(found.geometry.corners[0].x - (where.x + quiet_px),
                                 found.geometry.corners[0].y - (where.y + quiet_px)),
                      size.module_px / 2.0);
        }
    }
}

} // namespace
