// SPDX-License-Identifier: MIT
// QR decoding returns the symbol's raw bytes (NUL and non-text bytes intact)
// from both engines, at the frame sizes and scalings a screen produces, and
// falls back to ZBar where zxing-cpp gives up.
#include "qr_test_image.h"
#include "receiver/recv_qr_decode.h"

#include <gtest/gtest.h>

namespace {

using qrbeam::receiver::Qr_decoder;
using qrbeam::receiver::Qr_engines;

// Draws QR codes in memory, decodes them with each engine and compares the bytes, and in one test
// the corner positions, with what was drawn. The decoder gets a view that only points into the
// frame's pixels, so the frame must stay alive during the call. Later tests vary what surrounds
// the symbol: padded rows, quarter turns, and pictures with no code at all, where the result must
// be empty.
qrbeam::receiver::Gray_view view_of(qrbeam::receiver::Gray_frame const& f)
{
    return {f.pixels.data(), f.width, f.height, f.width};
}

TEST(Qr_decode, binary_payloads_come_back_byte_for_byte)
{
    struct Case
    {
        std::size_t bytes;
        int side_px;
    };
    // Versions 1 to 40, drawn one pixel per module and scaled unevenly.
    Case const cases[] = {{1, 29}, {95, 200}, {585, 463}, {585, 660}, {1205, 660}, {2953, 900}};
    Qr_engines const engines[] = {Qr_engines::zxing_then_zbar, Qr_engines::zxing_only,
                                  Qr_engines::zbar_only};
    for (auto const& c : cases) {
        auto payload = qrbeam::test::all_byte_values(c.bytes);
        auto image = qrbeam::test::draw_qr(payload, c.side_px);
        for (auto engine : engines) {
            SCOPED_TRACE(::testing::Message() << c.bytes << " bytes at " << c.side_px
                                              << " px, engine " << static_cast<int>(engine));
            Qr_decoder decoder(engine);
            auto found = decoder.decode(view_of(image));
            // Only an empty result is excused here; if zxing-cpp does return something, it must be
            // the exact payload.
            if (engine == Qr_engines::zxing_only && found.empty())
                continue; // zxing-cpp alone may miss unevenly scaled symbols
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0], payload);
        }
    }
}

TEST(Qr_decode, row_stride_is_honoured)
{
    auto payload = qrbeam::test::all_byte_values(300);
    auto image = qrbeam::test::draw_qr(payload, 300);
    // Wider than the picture, so each row ends in gray padding. A decoder that stepped by width
    // instead would shift every row a little further and lose the symbol.
    int const stride = 333;
    std::vector<uint8_t> padded(static_cast<std::size_t>(stride) * image.height, 77);
    for (int y = 0; y < image.height; ++y)
        std::copy_n(&image.pixels[static_cast<std::size_t>(y) * image.width], image.width,
                    &padded[static_cast<std::size_t>(y) * stride]);
    for (auto engine : {Qr_engines::zxing_only, Qr_engines::zbar_only}) {
        Qr_decoder decoder(engine);
        auto found = decoder.decode({padded.data(), image.width, image.height, stride});
        ASSERT_EQ(found.size(), 1u) << "engine " << static_cast<int>(engine);
        EXPECT_EQ(found[0], payload);
    }
}

TEST(Qr_decode, both_engines_give_the_corners_clockwise_from_the_symbols_top_left)
{
    // 4 pixels per module, 5 modules of quiet zone past the drawing's own 4,
    // turned each way: the corners go round with the symbol.
    auto const payload = qrbeam::test::all_byte_values(95);
    // 95 bytes are expected to give a symbol of 37 modules, so the drawing is 148 + 32 = 180
    // pixels wide, and 220 with the margin on both sides.
    auto const drawn = qrbeam::test::draw_qr(payload, 37 * 4 + 8 * 4);
    int const margin = 20, side = drawn.width + 2 * margin;
    qrbeam::receiver::Gray_frame upright;
    upright.width = upright.height = side;
    upright.pixels.assign(static_cast<std::size_t>(side) * side, 255);
    for (int y = 0; y < drawn.height; ++y)
        std::copy_n(&drawn.pixels[static_cast<std::size_t>(y) * drawn.width], drawn.width,
                    &upright.pixels[static_cast<std::size_t>(y + margin) * side + margin]);
    // Outer corners of the modules at pixel centres' coordinates.
    double const near = margin + 16 - 0.5, far = margin + 16 + 37 * 4 - 0.5;
    // near is 20 + 16 - 0.5 = 35.5 and far is 183.5. The half pixel is there because pixel 36, the
    // first of the symbol, has its centre at 36 and its outer edge at 35.5.
    qrbeam::receiver::Point_f corners[4] = {{near, near}, {far, near}, {far, far}, {near, far}};
    for (int turn = 0; turn < 4; ++turn) {
        // Each turn starts from a fresh copy of the upright picture, so the angles do not add up.
        qrbeam::receiver::Gray_frame image = upright;
        qrbeam::receiver::make_upright(image, 90 * turn, false);
        for (auto engine : {Qr_engines::zxing_only, Qr_engines::zbar_only}) {
            SCOPED_TRACE(::testing::Message() << "turned " << 90 * turn << " degrees, engine "
                                              << static_cast<int>(engine));
            Qr_decoder decoder(engine);
            std::vector<qrbeam::receiver::Symbol_geometry> where;
            ASSERT_EQ(decoder.decode(view_of(image), nullptr, &where).size(), 1u);
            ASSERT_EQ(where.size(), 1u);
            for (int i = 0; i < 4; ++i) {
                // Counter-clockwise turns take (x, y) to (y, side - 1 - x).
                qrbeam::receiver::Point_f want = corners[i];
                // One turn takes the top left corner (35.5, 35.5) to (35.5, 219 - 35.5) = (35.5,
                // 183.5), the bottom left of the picture. It must still be reported as corner 0,
                // since the order follows the symbol and not the picture.
                for (int t = 0; t < turn; ++t)
                    want = {want.y, side - 1 - want.x};
                // Two pixels is half a module, close enough to tell the symbol's edge from that of
                // the next module.
                EXPECT_NEAR(where[0].corners[i].x, want.x, 2) << "corner " << i;
                EXPECT_NEAR(where[0].corners[i].y, want.y, 2) << "corner " << i;
            }
        }
    }
}

TEST(Qr_decode, pictures_without_a_code_give_nothing)
{
    std::vector<uint8_t> white(640 * 480, 255), noise(640 * 480);
    // A fixed seed gives the same noise on every run. The top byte is used because the low bits of
    // such a generator repeat after short periods.
    uint32_t x = 12345;
    for (auto& p : noise) {
        x = x * 1103515245u + 12345u;
        p = static_cast<uint8_t>(x >> 24);
    }
    Qr_decoder decoder;
    bool used_zbar = false;
    EXPECT_TRUE(decoder.decode({white.data(), 640, 480, 640}, &used_zbar).empty());
    EXPECT_TRUE(used_zbar) << "ZBar is asked when zxing-cpp finds nothing";
    EXPECT_TRUE(decoder.decode({noise.data(), 640, 480, 640}).empty());
    // An empty view with a null pointer must give an empty result, without any pixel being read.
    EXPECT_TRUE(decoder.decode({nullptr, 0, 0, 0}).empty());
    EXPECT_TRUE(decoder.decode({white.data(), 640, 480, 100}).empty()) << "stride below width";
}

} // namespace
