// SPDX-License-Identifier: MIT
// The capture report's arithmetic on scripted camera frames: the sender's
// rate from changes between read frames (mixed frames between them counted,
// a held frame not), reports taken in camera order whatever order they come
// in, a dropped frame breaking a run, and the advice for each limit.
#include "receiver_core/capture_stats.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace {

using qrbeam::receiver::Frame_outcome;

// Camera frames at `camera_fps` of a sender changing frames at `sender_fps`:
// a frame whose exposure (half a camera period, ending at its time) holds a
// change is mixed, the others read the frame shown. `hold_s` of the first
// frame come first (the header phase).
std::vector<qrbeam::receiver::Frame_report>
film(double camera_fps, double sender_fps, double seconds, double module_px, double hold_s = 0)
{
    std::vector<qrbeam::receiver::Frame_report> out;
    double const exposure = 0.5 / camera_fps;
    auto shown = [&](double t) {
        return t < hold_s ? 0 : 1 + static_cast<long>((t - hold_s) * sender_fps);
    };
    for (int k = 0; k < seconds * camera_fps; ++k) {
        qrbeam::receiver::Frame_report r;
        r.sequence = static_cast<uint64_t>(k);
        r.time_s = k / camera_fps;
        r.module_px = module_px;
        long const first = shown(r.time_s - exposure), last = shown(r.time_s);
        if (first != last) {
            r.outcome = Frame_outcome::mixed;
        } else {
            r.outcome = Frame_outcome::read;
            r.contents = {static_cast<uint64_t>(last) * 7919};
        }
        out.push_back(r);
    }
    return out;
}

qrbeam::receiver::Capture_summary
summarise(std::vector<qrbeam::receiver::Frame_report> const& reports)
{
    qrbeam::receiver::Capture_stats stats;
    for (auto const& r : reports)
        stats.add_report(r);
    stats.flush();
    return stats.summary();
}

TEST(Capture_stats, rates_and_advice_follow_the_limit)
{
    struct Case
    {
        char const* label;
        double camera_fps, sender_fps, module_px;
        char const* advice;
    } const cases[] = {
        {"17 on 30", 30, 17, 6.2, "these settings suit this camera"},
        {"30 on 30", 30, 29.5, 6.2,
         "send at no more than -s 18 (0.6 x its 30 fps), or film at 60 fps"},
        {"60 on 60", 60, 59.5, 6.2, "send at no more than -s 36 (0.6 x its 60 fps)"},
        {"10 on 60", 60, 10, 6.2, "these settings suit this camera"},
        {"small", 30, 17, 3.2, "modules are 3.2 pixels, decoders need 4: move closer"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto const s = summarise(film(c.camera_fps, c.sender_fps, 10, c.module_px, 3));
        EXPECT_NEAR(s.camera_fps, c.camera_fps, 0.01);
        if (c.sender_fps < 0.9 * c.camera_fps) {
            EXPECT_NEAR(s.sender_fps, c.sender_fps, 0.05 * c.sender_fps);
        } else {
            EXPECT_TRUE(s.sender_at_least) << s.sender_fps;
        }
        EXPECT_DOUBLE_EQ(s.module_px, c.module_px);
        EXPECT_NE(s.advice.find(c.advice), std::string::npos) << s.advice;
    }
}

TEST(Capture_stats, order_of_arrival_does_not_matter)
{
    auto reports = film(30, 17, 6, 6, 1);
    auto const in_order = summarise(reports);
    std::mt19937 rng(3);
    // Decoder threads finish a few frames out of order.
    for (std::size_t i = 0; i + 4 < reports.size(); i += 4)
        std::shuffle(reports.begin() + static_cast<long>(i),
                     reports.begin() + static_cast<long>(i) + 4, rng);
    auto const shuffled = summarise(reports);
    EXPECT_DOUBLE_EQ(shuffled.sender_fps, in_order.sender_fps);
    EXPECT_EQ(shuffled.read, in_order.read);
    EXPECT_EQ(shuffled.mixed, in_order.mixed);
}

TEST(Capture_stats, a_missing_frame_breaks_the_run_and_the_rest_is_counted)
{
    auto reports = film(30, 10, 4, 6);
    // A live camera dropped frame 40: its report never comes.
    reports.erase(reports.begin() + 40);
    qrbeam::receiver::Capture_stats stats;
    for (auto const& r : reports)
        stats.add_report(r);
    // Everything after the gap waits until enough reports pile up, then goes on.
    stats.flush();
    auto const s = stats.summary();
    EXPECT_EQ(s.frames, reports.size());
    EXPECT_NEAR(s.sender_fps, 10, 0.5);
}

TEST(Capture_stats, a_frame_come_after_its_gap_was_given_up_is_still_counted)
{
    auto reports = film(30, 10, 4, 6);
    // A decoder thread stalled on frame 40 until long after the others.
    auto const late = reports[40];
    reports.erase(reports.begin() + 40);
    reports.push_back(late);
    auto const s = summarise(reports);
    EXPECT_EQ(s.frames, reports.size());
    EXPECT_EQ(s.read + s.mixed, s.with_symbol);
    EXPECT_EQ(s.with_symbol, reports.size());
    EXPECT_NEAR(s.camera_fps, 30, 0.01);
    EXPECT_NEAR(s.sender_fps, 10, 0.5);
}

TEST(Capture_stats, nothing_in_view_and_unknown_rates)
{
    qrbeam::receiver::Capture_stats stats;
    for (uint64_t k = 0; k < 10; ++k) {
        qrbeam::receiver::Frame_report r;
        r.sequence = k;
        stats.add_report(r);
    }
    stats.flush();
    auto const lines = qrbeam::receiver::format_capture_report(stats.summary());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "camera rate unknown, sender rate unknown");
    EXPECT_EQ(lines[1], "of 0 frames showing a code: 0.0% read, 0.0% recovered from a mix, 0.0% "
                        "mixing two sender frames, 0.0% too small, 0.0% unreadable");
    EXPECT_EQ(lines[2], "advice: no QR code was found; point the camera at the sender's window");
}

} // namespace
