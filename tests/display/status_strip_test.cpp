// SPDX-License-Identifier: MIT
// The status strip without a display: its text line, base_name, and the bytes
// of the strip image for the bar in both modes, laid-on text and clipping.
#include "display/status_strip.h"
#include "surface_helpers.h"

#include <SDL_ttf.h>
#include <gtest/gtest.h>
#include <locale>
#include <string>

namespace {

constexpr int strip_w = 650; // windowed layout: 660 - 2 * 5
constexpr int strip_h = 35;  // 45 - 2 * 5

constexpr Bytes4 white{255, 255, 255, 255};
constexpr Bytes4 startup_bar{255, 136, 85, 127};
constexpr Bytes4 startup_ink{0, 0, 0, 127};
constexpr Bytes4 data_bar{85, 85, 255, 255};
constexpr Bytes4 data_ink{0, 0, 0, 255};

TEST(BaseName, KeepsTheLastPathComponent)
{
    struct Case
    {
        char const* name;
        char const* expected;
    };
    Case const cases[] = {
        {"docs/a.txt", "a.txt"},
        {"D:\\data\\b.bin", "b.bin"},
        {"a\\b/x", "x"},
        {"a/b\\x", "x"},
        {"dir/", "/"},
        {"dir\\", "\\"},
        {"/", "/"},
        {"/abs/path/c", "c"},
        {"plain.bin", "plain.bin"},
        {"", ""},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(base_name(c.name), c.expected) << "name '" << c.name << "'";
    }
}

TEST(StatusLine, TextForEachModeAndName)
{
    std::string const name20 = "abcdefghij0123456789";
    std::string const name58(58, 'n');
    struct Case
    {
        bool startup;
        double remaining_s;
        double progress;
        std::string file;
        int area_width;
        std::string expected;
    };
    Case const cases[] = {
        // process start: startup mode, nothing started yet
        {true, 0.0, 0.0, "", 660, "Startup sequence for  : 0.0s"},
        {true, 4.3, 0.2, "docs/report.pdf", 660, "Startup sequence for report.pdf : 4.3s"},
        {true, 4.96, 0.2, "report.pdf", 660, "Startup sequence for report.pdf : 5.0s"},
        {false, 0.0, 0.0, "report.pdf", 660, "report.pdf : 0.00%"},
        {false, 0.0, 1.0 / 3.0, "docs/report.pdf", 660, "report.pdf : 33.33%"},
        {false, 0.0, 0.5, "report.pdf", 660, "report.pdf : 50.00%"},
        {false, 0.0, 1.0, "report.pdf", 660, "report.pdf : 100.00%"},
        // the windowed limit is 20 bytes; the base name is what counts
        {false, 0.0, 0.0, "some/dir/" + name20, 660, name20 + " : 0.00%"},
        {false, 0.0, 0.0, name20 + "X", 660, name20 + ".. : 0.00%"},
        {true, 3.0, 0.0, name20 + "XY", 660, "Startup sequence for " + name20 + ".. : 3.0s"},
        // bytes, not characters, but the cut steps back to the start of a
        // character rather than split it: 2, 3 and 4-byte characters
        {false, 0.0, 0.0, std::string(19, 'u') + "\xc3\xa9", 660,
         std::string(19, 'u') + ".. : 0.00%"},
        {false, 0.0, 0.0, std::string(18, 'u') + "\xc3\xa9X", 660,
         std::string(18, 'u') + "\xc3\xa9.. : 0.00%"},
        {false, 0.0, 0.0, std::string(18, 'u') + "\xe2\x82\xac", 660,
         std::string(18, 'u') + ".. : 0.00%"},
        {false, 0.0, 0.0, std::string(17, 'u') + "\xf0\x9f\x93\x84", 660,
         std::string(17, 'u') + ".. : 0.00%"},
        {false, 0.0, 0.0, std::string(16, 'u') + "\xf0\x9f\x93\x84X", 660,
         std::string(16, 'u') + "\xf0\x9f\x93\x84.. : 0.00%"},
        // bytes that are not UTF-8 are still cut at the byte limit
        {false, 0.0, 0.0, std::string(21, '\x80'), 660, std::string(20, '\x80') + ".. : 0.00%"},
        {false, 0.0, 0.0, std::string(21, '\xff'), 660, std::string(20, '\xff') + ".. : 0.00%"},
        {false, 0.0, 0.0, "dir/", 660, "/ : 0.00%"},
        // an area 1920 wide allows 58 bytes
        {false, 0.0, 0.0, name58, 1920, name58 + " : 0.00%"},
        {false, 0.0, 0.0, name58 + "Z", 1920, name58 + ".. : 0.00%"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(status_line(c.startup, c.remaining_s, c.progress, c.file, c.area_width),
                  c.expected)
            << "file '" << c.file << "' startup " << c.startup << " width " << c.area_width;
    }
}

// A decimal comma in the global locale must not reach the strip.
struct Comma_numpunct : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(StatusLine, NumbersUseTheClassicLocale)
{
    std::locale const previous =
        std::locale::global(std::locale(std::locale::classic(), new Comma_numpunct));
    std::string const startup = status_line(true, 1234.56, 0.0, "f", 660);
    std::string const data = status_line(false, 0.0, 12.3456, "f", 660);
    std::locale::global(previous);
    EXPECT_EQ(startup, "Startup sequence for f : 1234.6s");
    EXPECT_EQ(data, "f : 1234.56%");
}

// Expects every pixel of the strip to be white, or the bar colour in the
// columns [bar_first, bar_end).
void expect_bar(SDL_Surface const* strip, int bar_first, int bar_end, Bytes4 bar)
{
    int wrong = 0;
    for (int r = 0; r < strip->h; ++r) {
        for (int c = 0; c < strip->w; ++c) {
            Bytes4 const want = (c >= bar_first && c < bar_end) ? bar : white;
            if (pixel_at(strip, r, c) != want && ++wrong <= 3) {
                ADD_FAILURE() << "row " << r << " column " << c;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(StatusImage, BarColumnsInBothModes)
{
    struct Case
    {
        bool startup;
        double progress;
        int first; // bar columns [first, end)
        int end;
    };
    Case const cases[] = {
        {true, 0.0, 650, 650},       // nothing at the start of the startup time
        {true, 0.5, 325, 650},       // grows leftwards from the right edge
        {true, 1.0 / 3.0, 433, 650}, // c0 = 650 - 216.67, truncated
        {true, 1.0, 0, 650},         {false, 0.0, 0, 0},
        {false, 1.0 / 3.0, 0, 217}, // every c < 216.67
        {false, 0.5, 0, 325},        {false, 1.0, 0, 650},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "startup " << c.startup << " progress " << c.progress);
        Guarded_surface strip(strip_w, strip_h);
        build_status_image(strip.get(), nullptr, c.startup, c.progress);
        expect_bar(strip.get(), c.first, c.end, c.startup ? startup_bar : data_bar);
        EXPECT_TRUE(strip.guards_intact());
    }
}

TEST(StatusImage, OnlyIndexOneIsInkAndItCoversTheBar)
{
    // 5 x 4 text: x0 = 325 - 2 = 323, y0 = 17 - 2 = 15.
    Surface_ptr text = make_index_image(5, 4);
    ASSERT_TRUE(text);
    set_index(text.get(), 0, 0, 1);
    set_index(text.get(), 1, 2, 1);
    set_index(text.get(), 3, 4, 1);
    set_index(text.get(), 2, 2, 2); // other indices are never ink
    set_index(text.get(), 2, 3, 255);

    struct Case
    {
        bool startup;
        double progress;
        Bytes4 bar;
        Bytes4 ink;
    };
    Case const cases[] = {
        {true, 1.0, startup_bar, startup_ink},
        {false, 1.0, data_bar, data_ink},
        {false, 0.0, white, data_ink},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "startup " << c.startup << " progress " << c.progress);
        Guarded_surface strip(strip_w, strip_h);
        build_status_image(strip.get(), text.get(), c.startup, c.progress);
        int ink = 0;
        for (int r = 0; r < strip_h; ++r) {
            for (int col = 0; col < strip_w; ++col) {
                bool const is_ink =
                    (r == 15 && col == 323) || (r == 16 && col == 325) || (r == 18 && col == 327);
                ink += is_ink;
                ASSERT_EQ(pixel_at(strip.get(), r, col), is_ink ? c.ink : c.bar)
                    << "row " << r << " column " << col;
            }
        }
        EXPECT_EQ(ink, 3);
    }
}

TEST(StatusImage, EvenTextSizesCentreExactly)
{
    // 4 x 3 text: x0 = 325 - 2 = 323, y0 = 17 - 1 = 16.
    Surface_ptr text = make_index_image(4, 3);
    ASSERT_TRUE(text);
    set_index(text.get(), 0, 0, 1);
    set_index(text.get(), 2, 3, 1);
    Guarded_surface strip(strip_w, strip_h);
    build_status_image(strip.get(), text.get(), false, 0.0);
    EXPECT_EQ(pixel_at(strip.get(), 16, 323), data_ink);
    EXPECT_EQ(pixel_at(strip.get(), 18, 326), data_ink);
}

TEST(StatusImage, TextLargerThanTheStripIsClipped)
{
    // Ink only where the text sticks out on each side: 700 x 41 on 650 x 35
    // puts the text at x0 = -25, y0 = -3, so text columns 0..24 and 675..699
    // and rows 0..2 and 38..40 fall outside the strip.
    Surface_ptr text = make_index_image(700, 41);
    ASSERT_TRUE(text);
    for (int r = 0; r < 41; ++r) {
        for (int c = 0; c < 700; ++c) {
            bool const outside = c < 25 || c >= 675 || r < 3 || r >= 38;
            set_index(text.get(), r, c, outside ? 1 : 0);
        }
    }
    Guarded_surface strip(strip_w, strip_h);
    build_status_image(strip.get(), text.get(), false, 0.0);
    expect_bar(strip.get(), 0, 0, data_bar);
    EXPECT_TRUE(strip.guards_intact());

    // The part that fits is drawn: all ink fills the whole strip.
    for (int r = 0; r < 41; ++r) {
        SDL_memset(static_cast<uint8_t*>(text->pixels) + r * text->pitch, 1, 700);
    }
    build_status_image(strip.get(), text.get(), false, 0.0);
    expect_bar(strip.get(), 0, strip_w, data_ink);
    EXPECT_TRUE(strip.guards_intact());
}

// The real font as the program opens it, rendered as draw_status_strip does.
class Real_font_strip : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
        font_ = TTF_OpenFont(QRBEAM_TEST_FONT, 20);
        ASSERT_NE(font_, nullptr) << TTF_GetError();
    }
    void TearDown() override
    {
        if (font_ != nullptr) {
            TTF_CloseFont(font_);
        }
        TTF_Quit();
    }
    TTF_Font* font_ = nullptr;
};

TEST_F(Real_font_strip, ProcessStartShowsTheCountdownTextCentred)
{
    std::string const line = status_line(true, 0.0, 0.0, "", 660);
    Surface_ptr text(TTF_RenderUTF8_Solid(font_, line.c_str(), SDL_Color{0, 0, 0, 127}));
    ASSERT_TRUE(text) << TTF_GetError();
    ASSERT_EQ(text->format->BytesPerPixel, 1);
    ASSERT_LE(text->w, strip_w);
    ASSERT_LE(text->h, strip_h);

    Guarded_surface strip(strip_w, strip_h);
    build_status_image(strip.get(), text.get(), true, 0.0);

    // Every strip pixel is ink exactly where the text's index is 1, centred.
    int const x0 = strip_w / 2 - text->w / 2;
    int const y0 = strip_h / 2 - text->h / 2;
    auto const* idx = static_cast<uint8_t const*>(text->pixels);
    int ink = 0;
    for (int r = 0; r < strip_h; ++r) {
        for (int c = 0; c < strip_w; ++c) {
            int const tr = r - y0;
            int const tc = c - x0;
            bool const inside = tr >= 0 && tr < text->h && tc >= 0 && tc < text->w;
            bool const is_ink = inside && idx[tr * text->pitch + tc] == 1;
            ink += is_ink;
            ASSERT_EQ(pixel_at(strip.get(), r, c), is_ink ? startup_ink : white)
                << "row " << r << " column " << c;
        }
    }
    EXPECT_GT(ink, 200) << "the line should leave visible glyphs";
}

} // namespace
