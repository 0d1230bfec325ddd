// SPDX-License-Identifier: MIT
// Blend recovery on synthetic camera frames: two real sender frames mixed in
// linear light at chosen ratios and tears, gamma-encoded and noised as a
// camera would, sampled on the module grid. With one of them read in a
// neighbouring camera frame, the other must come back byte for byte; two
// consecutive mixed frames sharing one unknown frame are combined; and where
// the known frame is not in the mix, or the unknown one is barely there,
// nothing is recovered, so nothing wrong reaches the receiver.
#include "common/temp_dir.h"
#include "receiver/recv_blend_stage.h"
#include "receiver_core/blend_recovery.h"
#include "sender_frames.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>

namespace {

using qrbeam::receiver::Module_bits;

constexpr int capacity = 585;
constexpr double module_px = 6;

// The share of the first frame at a module centre's picture row y (0..1 of
// the symbol's height).
using Mix = std::function<double(double y)>;

class Blend_recovery_test : public ::testing::Test {
  protected:
    void SetUp() override
    {
        frames = qrbeam::test::sender_frames(tmp, "f.bin", 20 * 572, capacity, 11);
        int side = 0;
        auto images = qrbeam::test::render_frames(frames, capacity, side);
        modules = side - 8;
        for (auto const& image : images) {
            Module_bits b(static_cast<std::size_t>(modules) * modules);
            for (int y = 0; y < modules; ++y)
                for (int x = 0; x < modules; ++x)
                    b[static_cast<std::size_t>(y) * modules + x] =
                        image[static_cast<std::size_t>(y + 4) * side + x + 4] == 0;
            bits.push_back(b);
        }
    }

    // What a camera makes of frames `first` and `second` mixed by `mix`.
    qrbeam::receiver::Module_samples film(std::size_t first, std::size_t second, Mix const& mix,
                                          unsigned seed)
    {
        std::mt19937 rng(seed);
        std::normal_distribution<double> noise(0, 3);
        qrbeam::receiver::Module_samples s;
        s.modules = modules;
        for (int r = 0; r < modules; ++r)
            for (int c = 0; c < modules; ++c) {
                std::size_t const i = static_cast<std::size_t>(r) * modules + c;
                // A 2 degree roll: rows of modules slant across picture rows.
                double const y = (r + 0.5 + 0.035 * c) / modules;
                double const a = mix(std::clamp(y, 0.0, 1.0));
                double const dark = 0.02, light = 0.9;
                double const linear = a * (bits[first][i] ? dark : light) +
                                      (1 - a) * (bits[second][i] ? dark : light);
                double const level = 255 * std::pow(linear, 1 / 2.2) + noise(rng);
                s.value.push_back(static_cast<float>(std::clamp(level, 0.0, 255.0)));
                s.camera_y.push_back(static_cast<float>(y * modules * module_px));
            }
        return s;
    }

    qrbeam::receiver::Camera_observation read_frame(uint64_t sequence, std::size_t frame)
    {
        qrbeam::receiver::Camera_observation o;
        o.report.sequence = sequence;
        o.report.outcome = qrbeam::receiver::Frame_outcome::read;
        o.payloads = {frames[frame]};
        return o;
    }

    qrbeam::receiver::Camera_observation mixed_frame(uint64_t sequence,
                                                     qrbeam::receiver::Module_samples samples)
    {
        qrbeam::receiver::Camera_observation o;
        o.report.sequence = sequence;
        o.report.outcome = qrbeam::receiver::Frame_outcome::mixed;
        o.samples = std::move(samples);
        return o;
    }

    // Runs the observations through a recovery; the payloads recovered.
    std::vector<std::vector<uint8_t>> recover(std::vector<qrbeam::receiver::Camera_observation> in)
    {
        qrbeam::receiver::Blend_recovery recovery = qrbeam::receiver::make_blend_recovery();
        std::vector<qrbeam::receiver::Camera_observation> settled;
        for (auto& o : in)
            recovery.add(std::move(o), settled);
        recovery.flush(settled);
        EXPECT_EQ(settled.size(), in.size());
        std::vector<std::vector<uint8_t>> out;
        for (auto const& o : settled)
            if (o.report.outcome == qrbeam::receiver::Frame_outcome::recovered) {
                EXPECT_EQ(o.payloads.size(), 1u);
                EXPECT_EQ(o.report.contents.size(), 1u);
                out.insert(out.end(), o.payloads.begin(), o.payloads.end());
            }
        return out;
    }

    qrbeam::test::Temp_dir tmp;
    qrbeam::test::Frames frames; // frame 0 is a header, then data frames
    std::vector<Module_bits> bits;
    int modules = 0;
};

TEST_F(Blend_recovery_test, the_unknown_frame_comes_back_from_a_mix_with_a_known_one)
{
    struct Case
    {
        char const* label;
        Mix mix; // share of the known frame
    } const cases[] = {
        {"half and half", [](double) { return 0.5; }},
        {"70% known", [](double) { return 0.7; }},
        {"80% unknown", [](double) { return 0.2; }},
        {"exposure straddling a change, rolling", [](double y) { return 0.85 - 0.7 * y; }},
        {"tear: known on top, a mixed band, unknown below",
         [](double y) { return std::clamp(1.6 - 2.5 * y, 0.15, 0.85); }},
    };
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(cases[c].label);
        // The known frame read just before (an older frame on top) and after.
        for (bool known_before : {true, false}) {
            SCOPED_TRACE(known_before ? "known before" : "known after");
            std::size_t const known = 3 + c, unknown = 4 + c;
            auto samples = film(known, unknown, cases[c].mix, static_cast<unsigned>(c));
            std::vector<qrbeam::receiver::Camera_observation> in;
            if (known_before) {
                in.push_back(read_frame(0, known));
                in.push_back(mixed_frame(1, samples));
            } else {
                in.push_back(mixed_frame(0, samples));
                in.push_back(read_frame(1, known));
            }
            auto got = recover(std::move(in));
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], frames[unknown]);
        }
    }
}

TEST_F(Blend_recovery_test, two_mixed_frames_sharing_an_unknown_one_are_combined)
{
    // Camera frame 1: frame 5 on top, frame 6 below a tear at 40%; camera
    // frame 2: frame 6 on top, frame 7 below a tear at 60%. Frame 5 is read in
    // camera frame 0. Neither mixed frame alone shows enough of frame 6.
    auto tear_at = [](double at) {
        return [at](double y) { return std::clamp((at - y) * 12 + 0.5, 0.0, 1.0); };
    };
    std::vector<qrbeam::receiver::Camera_observation> in;
    in.push_back(read_frame(0, 5));
    in.push_back(mixed_frame(1, film(5, 6, tear_at(0.4), 1)));
    in.push_back(mixed_frame(2, film(6, 7, tear_at(0.6), 2)));
    auto got = recover(std::move(in));
    // Frame 7 shows in too little of camera frame 2 to follow.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], frames[6]);
}

TEST_F(Blend_recovery_test, refuses_when_the_mix_does_not_hold_what_is_needed)
{
    struct Case
    {
        char const* label;
        std::size_t first, second, read; // mixed frames, and the frame read nearby
        Mix mix;
    } const cases[] = {
        {"the known frame is not in the mix", 8, 9, 10, [](double) { return 0.5; }},
        {"the unknown frame is barely there", 8, 9, 8, [](double) { return 0.97; }},
        {"the unknown frame is missing from the top half", 8, 9, 8,
         [](double y) { return y < 0.5 ? 1.0 : 0.3; }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<qrbeam::receiver::Camera_observation> in;
        in.push_back(read_frame(0, c.read));
        in.push_back(mixed_frame(1, film(c.first, c.second, c.mix, 5)));
        EXPECT_TRUE(recover(std::move(in)).empty());
    }
}

TEST_F(Blend_recovery_test, a_frame_held_back_past_the_arrival_window_is_still_settled)
{
    // One decoder thread stalls on camera frame 3 while the others read the
    // next 40: the frames after it are settled without it. Its payload must
    // still come out, once.
    qrbeam::receiver::Blend_recovery recovery = qrbeam::receiver::make_blend_recovery();
    std::vector<qrbeam::receiver::Camera_observation> settled;
    uint64_t const held = 3, count = 44;
    for (uint64_t seq = 0; seq < count; ++seq)
        if (seq != held)
            recovery.add(read_frame(seq, 1 + seq % 20), settled);
    recovery.add(read_frame(held, 1 + held % 20), settled);
    recovery.flush(settled);
    std::map<uint64_t, int> times_settled;
    for (auto const& o : settled) {
        times_settled[o.report.sequence]++;
        ASSERT_EQ(o.payloads.size(), 1u) << "frame " << o.report.sequence;
        EXPECT_EQ(o.payloads[0], frames[1 + o.report.sequence % 20]);
    }
    EXPECT_EQ(times_settled.size(), count);
    EXPECT_EQ(times_settled[held], 1);
}

TEST_F(Blend_recovery_test, scores_are_sure_where_the_unknown_frame_shows_and_silent_elsewhere)
{
    // Known frame only in the top half, an even mix below.
    auto samples = film(
        12, 13, [](double y) { return y < 0.5 ? 1.0 : 0.5; }, 9);
    auto const scores = qrbeam::receiver::separate_unknown(samples, {&bits[12]});
    int right = 0, wrong = 0, silent = 0;
    for (int r = 0; r < modules; ++r)
        for (int c = 0; c < modules; ++c) {
            std::size_t const i = static_cast<std::size_t>(r) * modules + c;
            if (samples.camera_y[i] < 0.45 * modules * module_px) {
                silent += scores[i] == 0;
                continue;
            }
            if (samples.camera_y[i] > 0.55 * modules * module_px)
                (scores[i] > 0) == (bits[13][i] != 0) ? ++right : ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(right, modules * modules / 3);
    EXPECT_GT(silent, modules * modules / 3);
}

} // namespace
