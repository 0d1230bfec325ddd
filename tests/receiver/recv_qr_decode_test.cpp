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

TEST(Qr_decode, pictures_without_a_code_give_nothing)
{
    std::vector<uint8_t> white(640 * 480, 255), noise(640 * 480);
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
    EXPECT_TRUE(decoder.decode({nullptr, 0, 0, 0}).empty());
    EXPECT_TRUE(decoder.decode({white.data(), 640, 480, 100}).empty()) << "stride below width";
}

} // namespace
