// SPDX-License-Identifier: MIT
// The capture report's arithmetic on scripted camera frames: the sender's
// rate from the frame numbers read (frames lost, mixed, dropped by the camera
// or skipped by a busy decoder changing nothing, a pause between passes not
// counted), reports taken in camera order whatever order they come in, and
// the advice for the captures the camera bench measured, and for blur a real
// symbol filmed blurred shows.
#include "camera_picture.h"
#include "capture/capture_stats.h"
#include "capture/symbol_check.h"
#include "format/code_layout.h"
#include "format/frame_format.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <random>

namespace {

using qrbeam::receiver::Frame_outcome;

constexpr uint32_t transfer = 0x5eed;

// A sender and a camera filming it, as a timeline.
struct Timeline
{
    double camera_fps = 30;
    double sender_fps = 17;
    double seconds = 8;
    double window_s = 0.030; // exposure and rolling shutter: a change inside mixes the frame
    double lost = 0;         // share of whole frames not read all the same
    double dropped = 0;      // share of camera frames never reported (a live camera's drops)
    int look_every = 1;      // the decoder looks at every n-th camera frame (a busy page)
    double pause_at_s = -1;  // the sender pauses here (a pass ends, a header phase)...
    double pause_s = 0;      // ...this long, then goes on with the next frame numbers
    double jitter = 0;       // a busy sender's uneven frames: each lasts 1 +- jitter periods
    double module_px = 6;
};

struct Filmed
{
    std::vector<qrbeam::receiver::Frame_report> reports;
    std::vector<std::vector<std::vector<uint8_t>>> payloads; // per report
    double shown_fps = 0;                                    // frames shown per second
};

std::vector<uint8_t> data_frame(uint32_t index)
{
    std::vector<uint8_t> payload(82, static_cast<uint8_t>(index)), out;
    qrbeam::format::build_data_frame(transfer, index, payload.data(), payload.size(), out);
    return out;
}

// Frame p of the data phase is a header copy when p mod 50 = 0, as the sender
// shows them; a header frame's payload says nothing of the rate.
Filmed film(Timeline const& t)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0, 1);
    // Sender frame starts, with a pause once.
    std::vector<double> starts;
    // Off the camera's grid, as a real sender is.
    for (double at = 0.0037; at < t.seconds + 1;) {
        starts.push_back(at);
        at += (1 + t.jitter * (2 * unit(rng) - 1)) / t.sender_fps;
        if (t.pause_at_s >= 0 && at >= t.pause_at_s && at - t.pause_at_s < 1 / t.sender_fps)
            at += t.pause_s;
    }
    auto shown_at = [&](double time) {
        return static_cast<long>(std::upper_bound(starts.begin(), starts.end(), time) -
                                 starts.begin()) -
               1;
    };
    Filmed f;
    uint64_t sequence = 0;
    long const camera_frames = static_cast<long>(t.seconds * t.camera_fps);
    for (long k = 1; k < camera_frames; ++k) {
        if (k % t.look_every != 0)
            continue;
        if (unit(rng) < t.dropped) {
            sequence++; // its report never comes
            continue;
        }
        qrbeam::receiver::Frame_report r;
        r.sequence = sequence++;
        r.time_s = static_cast<double>(k) / t.camera_fps;
        r.module_px = t.module_px;
        std::vector<std::vector<uint8_t>> payloads;
        long const first = shown_at(r.time_s - t.window_s), last = shown_at(r.time_s);
        if (first != last) {
            r.outcome = Frame_outcome::mixed;
        } else if (unit(rng) < t.lost) {
            r.outcome = Frame_outcome::unreadable;
        } else {
            r.outcome = Frame_outcome::read;
            auto const p = static_cast<uint32_t>(last);
            payloads.push_back(p % qrbeam::format::header_copy_period == 0
                                   ? std::vector<uint8_t>(40, 0xee)
                                   : data_frame(p - p / qrbeam::format::header_copy_period - 1));
            r.contents.push_back(
                qrbeam::receiver::content_hash(payloads[0].data(), payloads[0].size()));
        }
        f.reports.push_back(r);
        f.payloads.push_back(payloads);
    }
    f.shown_fps = static_cast<double>(shown_at(t.seconds)) / (t.seconds - t.pause_s);
    return f;
}

// Payloads before their report, as both receivers deliver them.
qrbeam::receiver::Capture_summary summarise(Filmed const& f, std::vector<std::size_t> order = {})
{
    if (order.empty())
        for (std::size_t i = 0; i < f.reports.size(); ++i)
            order.push_back(i);
    qrbeam::receiver::Capture_stats stats;
    for (std::size_t i : order) {
        for (auto const& p : f.payloads[i])
            stats.add_payload(p.data(), p.size());
        stats.add_report(f.reports[i]);
    }
    stats.flush();
    return stats.summary();
}

TEST(Capture_stats, counts_the_senders_rate_from_frame_numbers)
{
    struct Case
    {
        char const* label;
        Timeline timeline;
    } const cases[] = {
        {"17 on 30", {30, 17}},
        {"17 on 30, a third lost, some dropped", {30, 17, 8, 0.030, 0.33, 0.05}},
        {"36.5 on 60", {60, 36.5, 6, 0.020}},
        {"36.5 on 60, a quarter lost", {60, 36.5, 6, 0.020, 0.25}},
        {"57.3 on 60, mostly mixed", {60, 57.3, 6, 0.012}},
        {"57.3 on 60, mixed and lost", {60, 57.3, 6, 0.012, 0.3, 0.05}},
        {"60 on 30, faster than the camera", {30, 60, 8, 0.010, 0.2}},
        {"30 on 30, a busy page looking at every third", {30, 30, 8, 0.010, 0, 0, 3}},
        {"20 on 30, a pause between passes", {30, 20, 10, 0.030, 0.1, 0, 1, 4, 3}},
        {"40 on 60, uneven", {60, 40, 6, 0.015, 0.1, 0, 1, -1, 0, 0.4}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Filmed const f = film(c.timeline);
        auto const s = summarise(f);
        EXPECT_NEAR(s.sender_fps, f.shown_fps, 0.03 * f.shown_fps);
        EXPECT_GT(s.gained_fps, 0);
        EXPECT_LE(s.gained_fps, s.sender_fps);
    }
}

TEST(Capture_stats, gains_are_the_new_data_frames_per_second)
{
    // Every frame caught whole: each data frame is gained once, though each
    // shows in about two camera frames.
    auto const s = summarise(film({30, 15, 8, 0.010}));
    EXPECT_NEAR(s.gained_fps, 15.0 * 49 / 50, 0.3);
    // Most camera frames lost: the same rate, and as many gained as the
    // distinct data frames received over the time.
    Filmed const lossy = film({30, 15, 8, 0.010, 0.6});
    qrbeam::receiver::Capture_stats stats;
    double first_s = -1, last_s = 0;
    for (std::size_t i = 0; i < lossy.reports.size(); ++i) {
        for (auto const& p : lossy.payloads[i])
            stats.add_payload(p.data(), p.size());
        stats.add_report(lossy.reports[i]);
        if (!lossy.payloads[i].empty()) {
            first_s = first_s < 0 ? lossy.reports[i].time_s : first_s;
            last_s = lossy.reports[i].time_s;
        }
    }
    stats.flush();
    auto const l = stats.summary();
    EXPECT_NEAR(l.sender_fps, s.sender_fps, 0.3);
    double const distinct = static_cast<double>(stats.transfer_counts().at(0).distinct);
    EXPECT_NEAR(l.gained_fps, distinct / (last_s - first_s), 0.05 * l.gained_fps);
    EXPECT_LT(l.gained_fps, 0.8 * s.gained_fps);
}

TEST(Capture_stats, order_of_arrival_does_not_matter)
{
    Filmed const f = film({30, 17, 6, 0.030, 0.2});
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < f.reports.size(); ++i)
        order.push_back(i);
    std::mt19937 rng(3);
    // Decoder threads finish a few frames out of order.
    for (std::size_t i = 0; i + 4 < order.size(); i += 4)
        std::shuffle(order.begin() + static_cast<long>(i), order.begin() + static_cast<long>(i) + 4,
                     rng);
    auto const in_order = summarise(f), shuffled = summarise(f, order);
    EXPECT_DOUBLE_EQ(shuffled.sender_fps, in_order.sender_fps);
    EXPECT_DOUBLE_EQ(shuffled.gained_fps, in_order.gained_fps);
    EXPECT_EQ(shuffled.read, in_order.read);
    EXPECT_EQ(shuffled.mixed, in_order.mixed);
}

using qrbeam::receiver::Advice_kind;
using qrbeam::receiver::Capture_advice;

void expect_advice(Capture_advice const& got, Capture_advice const& want)
{
    EXPECT_EQ(qrbeam::receiver::advice_kind_name(got.kind),
              std::string(qrbeam::receiver::advice_kind_name(want.kind)));
    EXPECT_NEAR(got.module_px, want.module_px, 0.01);
    EXPECT_NEAR(got.share, want.share, 0.01);
    EXPECT_EQ(got.frame_bytes, want.frame_bytes);
    EXPECT_EQ(got.sender_fps, want.sender_fps);
    EXPECT_EQ(got.camera_fps, want.camera_fps);
}

// The captures of the camera bench (docs/receiver.md), as the report saw
// them, and a few beyond it: each advice must name a change the bench shows
// faster, or none.
TEST(Capture_stats, advice_aims_at_the_most_data_per_second)
{
    struct Case
    {
        char const* label;
        double camera_fps, sender_fps, read_share; // of the data frames shown
        uint32_t frame_bytes;
        double module_px;
        double mixed, too_small, unreadable; // shares of the frames showing a code
        Advice_kind kind;
        int q, s, camera; // the -q, -s and camera rate advised; 0: none
    } const cases[] = {
        {"-s 17 on 30", 30, 17, 1.0, 585, 6.3, 0.3, 0, 0, Advice_kind::send_more, 1205, 30, 0},
        {"-s 30 on 30", 30, 30, 0.84, 585, 6.3, 0.5, 0, 0.02, Advice_kind::send_more, 1205, 0, 0},
        {"-s 30 on 30, not recovered", 30, 30, 0.65, 585, 6.3, 0.6, 0, 0.02, Advice_kind::send_more,
         1205, 0, 0},
        {"-q 1205 -s 17 on 30", 30, 17, 0.98, 1205, 4.4, 0.3, 0, 0.02, Advice_kind::send_more, 0,
         30, 0},
        {"-q 1205 -s 17, 3.7 pixels", 30, 17, 0.95, 1205, 3.7, 0.3, 0.03, 0.02,
         Advice_kind::send_more, 0, 30, 0},
        {"-q 1205 -s 30 on 30", 30, 30, 0.58, 1205, 4.4, 0.6, 0, 0.05, Advice_kind::settings_suit,
         0, 0, 60},
        {"-s 60 on 30", 30, 60, 0.25, 585, 6.3, 0.7, 0, 0.05, Advice_kind::sender_too_fast, 0, 30,
         0},
        {"-s 60 on 30, much read", 30, 60, 0.45, 585, 6.3, 0.7, 0, 0.05, Advice_kind::settings_suit,
         0, 0, 60},
        {"-s 60 on 60", 60, 60, 0.99, 585, 6.3, 0.6, 0, 0, Advice_kind::send_more, 1205, 0, 0},
        {"-q 1205 -s 60 on 60", 60, 60, 0.8, 1205, 4.4, 0.6, 0, 0.05, Advice_kind::settings_suit, 0,
         0, 0},
        {"-q 1205 -s 40 on 60", 60, 40, 0.84, 1205, 4.4, 0.4, 0, 0.02, Advice_kind::send_more, 0,
         60, 0},
        {"-q 1205 -s 36 on 60, mixed", 60, 36, 0.7, 1205, 4.4, 0.6, 0, 0.05,
         Advice_kind::settings_suit, 0, 0, 0},
        {"mixed beyond recovery", 30, 30, 0.3, 585, 6.3, 0.8, 0, 0.05, Advice_kind::mostly_mixed, 0,
         18, 0},
        // A third of 60 frames a second is more than -s 18 or -s 30 would bring.
        {"-s 60 on 30, a third read", 30, 60, 0.33, 585, 6.3, 0.7, 0, 0.05,
         Advice_kind::settings_suit, 0, 0, 60},
        {"half too small", 30, 17, 0.45, 1205, 3.2, 0.1, 0.55, 0, Advice_kind::too_small, 770, 0,
         0},
        {"half too small, capacity unknown", 30, 17, 0.45, 0, 3.2, 0.1, 0.55, 0,
         Advice_kind::too_small, 0, 0, 0},
        {"some too small", 30, 30, 0.7, 1205, 3.8, 0.3, 0.2, 0, Advice_kind::some_too_small, 0, 0,
         0},
        {"glare", 30, 17, 0.6, 585, 6.3, 0.1, 0.05, 0.3, Advice_kind::frames_lost, 0, 0, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        qrbeam::receiver::Capture_summary s;
        s.frames = s.with_symbol = 1000;
        s.mixed = static_cast<uint64_t>(c.mixed * 1000);
        s.too_small = static_cast<uint64_t>(c.too_small * 1000);
        s.unreadable = static_cast<uint64_t>(c.unreadable * 1000);
        s.read = s.with_symbol - s.mixed - s.too_small - s.unreadable;
        s.camera_fps = s.analysed_fps = c.camera_fps;
        s.sender_fps = c.sender_fps;
        s.gained_fps = c.read_share * c.sender_fps * 49 / 50;
        s.frame_bytes = c.frame_bytes;
        s.module_px = c.module_px;
        Capture_advice want;
        want.kind = c.kind;
        want.module_px = c.kind == Advice_kind::too_small && c.q > 0 ? c.module_px : 0;
        want.share = c.kind == Advice_kind::some_too_small ? c.too_small : 0;
        want.frame_bytes = c.q;
        want.sender_fps = c.s;
        want.camera_fps = c.camera;
        expect_advice(qrbeam::receiver::capture_advice(s), want);
    }
}

TEST(Capture_stats, advice_keeps_to_what_the_capture_can_tell)
{
    Capture_advice suits;
    suits.kind = Advice_kind::settings_suit;
    qrbeam::receiver::Capture_summary s;
    s.frames = s.with_symbol = s.read = 100;
    s.camera_fps = 30;
    s.sender_fps = 17;
    s.gained_fps = 16.6;
    s.module_px = 6.3;
    // The capacity unknown: no larger frames; a page looking at 20 of 30
    // camera frames a second: no faster sender.
    s.analysed_fps = 20;
    expect_advice(qrbeam::receiver::capture_advice(s), suits);
    // The sender's rate unknown (no data frame read yet): nothing about rates.
    s.sender_fps = s.gained_fps = 0;
    s.analysed_fps = 30;
    s.frame_bytes = 585;
    expect_advice(qrbeam::receiver::capture_advice(s), suits);
}

TEST(Capture_stats, a_frame_come_after_its_gap_was_given_up_is_still_counted)
{
    Timeline t;
    t.sender_fps = 10;
    t.seconds = 4;
    auto const f = film(t);
    // A decoder thread stalled on frame 40 until long after the others.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < f.reports.size(); ++i)
        if (i != 40)
            order.push_back(i);
    order.push_back(40);
    auto const s = summarise(f, order);
    EXPECT_EQ(s.frames, f.reports.size());
    EXPECT_EQ(s.read + s.mixed, s.with_symbol);
    EXPECT_EQ(s.with_symbol, f.reports.size());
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
    auto const s = stats.summary();
    auto const lines = qrbeam::receiver::format_capture_report(s);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "camera rate unknown, sender rate unknown");
    EXPECT_EQ(lines[1], "of 0 frames showing a code: 0.0% read, 0.0% recovered from a mix, 0.0% "
                        "mixing two sender frames, 0.0% blurred or noisy, 0.0% too small, 0.0% "
                        "unreadable");
    EXPECT_EQ(s.advice.kind, qrbeam::receiver::Advice_kind::no_code);
}

TEST(Capture_stats, first_line_tells_both_rates_and_the_gain)
{
    auto const s = summarise(film({30, 15, 8, 0.010}));
    auto const lines = qrbeam::receiver::format_capture_report(s);
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "camera 30.0 frames/s, sender %.1f frames/s, %.1f new frames/s read, 6.0 "
                  "pixels per module",
                  s.sender_fps, s.gained_fps);
    EXPECT_EQ(lines[0], expected);
}

} // namespace

namespace {

TEST(Capture_stats, a_looping_senders_passes_are_told_apart)
{
    // A looping sender shows fresh parity in each pass: the frames received
    // outnumber a pass's coded frames, which the line must not read as a fault.
    std::string why;
    auto const layout = qrbeam::format::plan_layout(20000, 300, 0.3, 1u << 24, &why);
    ASSERT_TRUE(layout) << why;
    ASSERT_GT(layout->blocks, 0u);
    qrbeam::format::Header h;
    h.transfer_id = transfer;
    h.layout = *layout;
    h.name = "loop.bin";
    std::vector<uint8_t> const header = qrbeam::format::build_header_frame(h);
    qrbeam::format::Block_map const map(*layout);
    std::string const coded = std::to_string(layout->coded_frames);
    struct Case
    {
        uint64_t passes;
        std::string line;
    } const cases[] = {
        {1, "'loop.bin': " + coded + " distinct data frames received of " + coded + " coded"},
        {3, "'loop.bin': " + std::to_string(3 * layout->coded_frames) +
                " distinct data frames received, of " + coded + " a pass, 3 passes"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.passes << " passes");
        qrbeam::receiver::Capture_stats stats;
        stats.add_payload(header.data(), header.size());
        for (uint64_t pass = 0; pass < c.passes; ++pass) {
            for (uint32_t b = 0; b < map.blocks(); ++b) {
                for (uint32_t offset = 0; offset < map.block_pass_frames(b); ++offset) {
                    auto const frame = data_frame(map.frame_index(b, map.point(b, pass, offset)));
                    stats.add_payload(frame.data(), frame.size());
                }
            }
        }
        auto const counts = stats.transfer_counts();
        ASSERT_EQ(counts.size(), 1u);
        EXPECT_EQ(counts[0].passes, c.passes);
        EXPECT_EQ(qrbeam::receiver::format_transfer_count(counts[0], "loop.bin"), c.line);
    }
}

} // namespace

namespace {

TEST(Capture_stats, blurred_codes_ask_for_larger_modules_or_a_steady_camera)
{
    // A camera's blur and noise are about as many pixels whatever the module:
    // small modules are made larger (closer, or a -q whose modules get 6.5
    // pixels); large ones leave a steady, focused camera to ask for.
    // Where nothing was read, no frame tells the capacity; the symbol's side
    // (81 modules: -q 585, and up to 586 bytes) does.
    struct Case
    {
        char const* label;
        double module_px, blurred, mixed; // shares of the frames showing a code
        uint32_t frame_bytes;             // from the frames read; 0: none read
        Advice_kind kind;
        int q;
    } const cases[] = {
        {"4.5 pixels, mostly blurred", 4.5, 0.6, 0.1, 585, Advice_kind::blurred, 280},
        {"4.5 pixels, blurred and mixed", 4.5, 0.3, 0.6, 585, Advice_kind::blurred, 280},
        {"4.5 pixels, all blurred, none read", 4.5, 1, 0, 0, Advice_kind::blurred, 280},
        {"9 pixels, blurred", 9, 0.3, 0, 585, Advice_kind::blurred, 0},
        {"a few blurred", 4.5, 0.1, 0, 585, Advice_kind::send_more, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        qrbeam::receiver::Capture_summary s;
        s.frames = s.with_symbol = 1000;
        s.blurred = static_cast<uint64_t>(c.blurred * 1000);
        s.mixed = static_cast<uint64_t>(c.mixed * 1000);
        s.read = s.with_symbol - s.blurred - s.mixed;
        s.camera_fps = s.analysed_fps = 30;
        s.sender_fps = s.read > 0 ? 17 : 0;
        s.gained_fps = (1 - c.blurred - c.mixed) * 17 * 49 / 50;
        s.frame_bytes = c.frame_bytes;
        s.modules = 81;
        s.module_px = c.module_px;
        auto const a = qrbeam::receiver::capture_advice(s);
        EXPECT_EQ(a.kind, c.kind);
        if (c.kind == Advice_kind::blurred) {
            EXPECT_EQ(a.frame_bytes, c.q);
            EXPECT_DOUBLE_EQ(a.share, c.blurred);
        }
    }
}

} // namespace

namespace {

// Larger frames have smaller modules: where the frames not read show a
// camera's blur (their lone modules dimmed, even in a mix), the modules must
// stay wide enough to keep sharp through it, which the blur seen at 5.8
// pixels rules out at 4 (a capture at -q 300 must not be told -q 630).
TEST(Capture_stats, larger_frames_only_where_the_blur_seen_leaves_them_sharp)
{
    struct Case
    {
        char const* label;
        double blur_px;
        bool larger;
    } const cases[] = {
        {"a sharp camera", 0.6, true},
        {"a blurred one", 2.2, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The lone modules' contrast such a camera leaves at 5.8 pixels.
        auto const picture = qrbeam::test::film_symbol(13, {5.8, 3, c.blur_px, 3}, 1);
        auto const verdict = qrbeam::receiver::judge_unread_frame(picture.view(), picture.truth);
        ASSERT_TRUE(verdict.has_value());
        Timeline t;
        t.module_px = 5.8;
        auto f = film(t);
        for (auto& r : f.reports)
            if (r.outcome == Frame_outcome::mixed)
                r.lone_contrast = verdict->texture.lone_contrast;
        auto const s = summarise(f);
        ASSERT_GT(s.frame_bytes, 0u);
        EXPECT_EQ(s.advice.kind, Advice_kind::send_more)
            << qrbeam::receiver::advice_kind_name(s.advice.kind);
        EXPECT_EQ(s.advice.sender_fps, 30);
        if (c.larger)
            EXPECT_GE(s.advice.frame_bytes, 1.3 * s.frame_bytes);
        else
            EXPECT_EQ(s.advice.frame_bytes, 0) << "lone contrast " << verdict->texture.lone_contrast
                                               << ", sharp from " << s.sharp_module_px << " pixels";
    }
}

} // namespace
