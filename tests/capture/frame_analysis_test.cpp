// SPDX-License-Identifier: MIT
// The frame analysis both receivers share, with a scripted decoder: which
// looks it asks for frame after frame (the whole picture until a place is
// known, a box around it, the whole picture when its turn comes or when the
// code left its place, a second read of a box whose symbol is there but was
// not read), what it makes of what was read, and what an unread frame shows,
// on real symbols in a picture part as the page hands it over, or where no
// frame was ever read.
#include "camera_picture.h"
#include "capture/frame_analysis.h"

#include <QrCode.hpp>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace {

using qrbeam::receiver::Frame_outcome;
using qrbeam::receiver::Frame_search;
using qrbeam::receiver::Gray_view;
using qrbeam::receiver::Look;
using qrbeam::receiver::Look_result;

constexpr int width = 960, height = 540;
constexpr int module_px = 4, quiet = 4;

struct Place
{
    int x, y; // the symbol's top-left pixel, quiet zone included
};

// A picture of a symbol of `payload` at `at` on a light wall, `modules` wide
// (filled in), the modules module_px pixels square.
std::vector<uint8_t> picture_with(std::vector<uint8_t> const& payload, Place at, int& modules)
{
    auto const qr = qrcodegen::QrCode::encodeSegments({qrcodegen::QrSegment::makeBytes(payload)},
                                                      qrcodegen::QrCode::Ecc::LOW, 11, 11);
    modules = qr.getSize();
    std::vector<uint8_t> p(static_cast<std::size_t>(width) * height, 230);
    int const side = (modules + 2 * quiet) * module_px;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            bool const dark = qr.getModule(x / module_px - quiet, y / module_px - quiet);
            p[static_cast<std::size_t>(at.y + y) * width + at.x + x] = dark ? 20 : 240;
        }
    return p;
}

// The symbol's outer corners at `at` (pixel centres at whole coordinates).
qrbeam::receiver::Symbol_geometry corners_at(Place at, int modules)
{
    double const x0 = at.x + quiet * module_px - 0.5, y0 = at.y + quiet * module_px - 0.5;
    double const s = modules * module_px;
    return {{{x0, y0}, {x0 + s, y0}, {x0 + s, y0 + s}, {x0, y0 + s}}, 0};
}

// One camera frame of the script: where the symbol is, whether the
// decoder's first read fails there, and what the analysis must do.
struct Frame
{
    Place at;
    bool first_read_fails;
    Frame_search search;
    int looks;
    Frame_outcome outcome;
};

TEST(Frame_analysis, looks_where_the_code_was_and_everywhere_in_turn)
{
    auto const payload = std::vector<uint8_t>(200, 0x5a);
    Place const a{40, 40}, b{600, 200}; // b lies far outside a's box
    int modules = 0;
    auto const at_a = picture_with(payload, a, modules);
    auto const at_b = picture_with(payload, b, modules);
    auto const read = Frame_outcome::read;
    std::vector<Frame> script;
    script.push_back({a, false, Frame_search::whole, 1, read}); // no place known yet
    for (int i = 1; i < 5; ++i)
        script.push_back({a, false, Frame_search::region, 1, read});
    // A symbol there, not read by the first engine: the second is asked.
    script.push_back({a, true, Frame_search::region, 2, read});
    script.push_back({a, false, Frame_search::region, 1, read});
    script.push_back({b, false, Frame_search::region_then_whole, 2, read}); // moved
    for (int i = 8; i < 15; ++i)
        script.push_back({b, false, Frame_search::region, 1, read});
    script.push_back({b, false, Frame_search::whole, 1, read}); // 0.5 s on: the whole's turn
    script.push_back({b, false, Frame_search::region, 1, read});

    qrbeam::receiver::Frame_analyser analyser(true);
    for (std::size_t i = 0; i < script.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "frame " << i);
        Frame const& f = script[i];
        auto const& pixels = f.at.x == a.x ? at_a : at_b;
        auto const truth = corners_at(f.at, modules);
        int looks = 0;
        // Reads a look whose box holds the whole symbol, unless told to fail.
        auto const reader = [&](Gray_view const&, Look const& look) {
            ++looks;
            Look_result r;
            auto const& box = look.region;
            bool const inside = truth.corners[0].x > box.x && truth.corners[0].y > box.y &&
                                truth.corners[2].x < box.x + box.width &&
                                truth.corners[2].y < box.y + box.height;
            if (!inside || (f.first_read_fails && !look.second))
                return r;
            r.payloads.push_back(payload);
            qrbeam::receiver::Symbol_geometry g = truth;
            double const centre = (box.scale - 1) / 2.0;
            for (auto& c : g.corners)
                c = {(c.x - box.x - centre) / box.scale, (c.y - box.y - centre) / box.scale};
            r.where.push_back(g);
            return r;
        };
        auto const found = qrbeam::receiver::analyse_frame(
            analyser, reader, {pixels.data(), width, height, width}, i, i / 30.0);
        EXPECT_EQ(found.search, f.search);
        EXPECT_EQ(looks, f.looks);
        EXPECT_EQ(found.report.outcome, f.outcome);
        ASSERT_EQ(found.payloads.size(), 1u);
        EXPECT_EQ(found.report.contents.size(), 1u);
        EXPECT_EQ(found.geometry.modules, modules);
        EXPECT_NEAR(found.report.module_px, module_px, 0.1);
        EXPECT_LT(std::hypot(found.geometry.corners[0].x - truth.corners[0].x,
                             found.geometry.corners[0].y - truth.corners[0].y),
                  1.0);
    }
}

// What a frame not read shows, judged at the place known, in a part of the
// picture as the page hands it over: a symbol there (too small, mixed or
// unreadable, with its samples), or none.
TEST(Frame_analysis, an_unread_frame_is_judged_at_the_known_place)
{
    auto const payload = std::vector<uint8_t>(200, 0x5a);
    Place const a{40, 40};
    int modules = 0;
    auto const at_a = picture_with(payload, a, modules);
    std::vector<uint8_t> const empty(static_cast<std::size_t>(width) * height, 230);
    struct Case
    {
        char const* label;
        std::vector<uint8_t> const* pixels;
        Frame_outcome outcome;
        bool samples;
    } const cases[] = {
        {"the symbol, not read", &at_a, Frame_outcome::unreadable, true},
        {"nothing there", &empty, Frame_outcome::no_code, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // No second engine, as in the page: one look a frame when unread.
        qrbeam::receiver::Frame_analyser analyser(false);
        qrbeam::receiver::Frame_analysis f;
        // Frame 0, read whole: the place is known.
        Look look = analyser.begin(f, 0, 0, width, height);
        Look_result r;
        r.payloads.push_back(payload);
        r.where.push_back(corners_at(a, modules));
        EXPECT_FALSE(analyser.take(f, look, r, {{at_a.data(), width, height, width}, 0, 0}));
        // Frame 1: a box, handed over as that part of the picture alone.
        look = analyser.begin(f, 1, 1 / 30.0, width, height);
        ASSERT_FALSE(look.whole);
        auto const& box = look.region;
        Gray_view const part{c.pixels->data() + box.y * width + box.x, box.width, box.height,
                             width};
        auto next = analyser.take(f, look, {}, {part, box.x, box.y});
        if (c.outcome == Frame_outcome::no_code) {
            // Nothing at the place: the whole picture, in the same frame.
            ASSERT_TRUE(next);
            EXPECT_TRUE(next->whole);
            EXPECT_FALSE(
                analyser.take(f, *next, {}, {{c.pixels->data(), width, height, width}, 0, 0}));
            EXPECT_EQ(f.search, Frame_search::region_then_whole);
        } else {
            EXPECT_FALSE(next);
        }
        EXPECT_EQ(f.report.outcome, c.outcome);
        EXPECT_EQ(f.samples.modules > 0, c.samples);
        if (c.samples) {
            EXPECT_NEAR(f.geometry.corners[0].x, corners_at(a, modules).corners[0].x, 1.0);
        }
    }
}

// A camera that blurs every frame past reading: no decoder reads one, so
// no place is known from a read, but the finder patterns show the symbol,
// and the frames are judged there (and the place kept) rather than reported
// as showing no code; so the advice can be about the blur.
TEST(Frame_analysis, a_symbol_never_read_is_judged_where_its_finder_patterns_are)
{
    using qrbeam::test::Camera_look;
    struct Case
    {
        char const* label;
        int version;
        Camera_look look;
        Frame_outcome outcome;
    } const cases[] = {
        {"blurred past reading", 16, {4.5, 4, 1.9, 3}, Frame_outcome::blurred},
        {"sharp, not read (glare)", 11, {5, 4, 0.6, 2}, Frame_outcome::unreadable},
        {"no symbol", 0, {5, 0, 0, 2}, Frame_outcome::no_code},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Case const& c = cases[i];
        SCOPED_TRACE(c.label);
        auto const filmed = qrbeam::test::film_symbol(c.version, c.look, static_cast<unsigned>(i));
        qrbeam::receiver::Frame_analyser analyser(true);
        qrbeam::receiver::Capture_stats stats;
        auto const read_nothing = [](Gray_view const&, Look const&) { return Look_result{}; };
        for (uint64_t frame = 0; frame < 8; ++frame) {
            SCOPED_TRACE(::testing::Message() << "frame " << frame);
            auto const found = qrbeam::receiver::analyse_frame(analyser, read_nothing,
                                                               filmed.view(), frame, frame / 30.0);
            EXPECT_EQ(found.report.outcome, c.outcome);
            stats.add_report(found.report);
            if (c.outcome == Frame_outcome::no_code) {
                EXPECT_EQ(found.search, Frame_search::whole);
                continue;
            }
            // Found once, the place is kept: later frames look in a box.
            EXPECT_EQ(found.search, frame == 0 ? Frame_search::whole : Frame_search::region);
            EXPECT_EQ(found.geometry.modules, filmed.truth.modules);
            EXPECT_LT(std::hypot(found.geometry.corners[2].x - filmed.truth.corners[2].x,
                                 found.geometry.corners[2].y - filmed.truth.corners[2].y),
                      1.0);
            EXPECT_EQ(found.report.modules, filmed.truth.modules);
            EXPECT_NEAR(found.report.module_px, c.look.module_px, 0.2);
        }
        stats.flush();
        auto const advice = stats.summary().advice;
        if (c.outcome == Frame_outcome::blurred) {
            // Nothing read, so no frame told the capacity: the symbol's side does.
            EXPECT_EQ(advice.kind, qrbeam::receiver::Advice_kind::blurred);
            EXPECT_GT(advice.frame_bytes, 95);
            EXPECT_LT(advice.frame_bytes, 585);
        }
    }
}

} // namespace
