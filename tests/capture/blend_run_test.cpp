// SPDX-License-Identifier: MIT
// A run of mixed camera frames solved together, on synthetic blends of real
// large frames: camera frame j mixes sender frames j and j + 1 at a ratio
// that falls down the picture (a rolling shutter, the same in every camera
// frame), so no sender frame of the run is ever seen pure, and only the
// frame before the run was read. Where a codec smears part of one camera
// frame, separating frames one at a time stops there; the run solved as a
// whole reads the smeared part from the next camera frame and gives back
// every sender frame of the run. A frame recovered inside a run holds it as
// a read one would.
#include "camera_mix.h"
#include "capture/blend_recovery.h"
#include "capture/blend_run.h"
#include "common/sender_frames.h"
#include "common/temp_dir.h"
#include "receiver/recv_blend_stage.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace {

using qrbeam::receiver::Camera_observation;
using qrbeam::receiver::Frame_outcome;
using qrbeam::receiver::Module_bits;
using qrbeam::receiver::Module_samples;

constexpr int capacity = 1205;
constexpr double module_px = 4.6;

class Blend_run_test : public ::testing::Test {
  protected:
    void SetUp() override
    {
        frames = qrbeam::test::sender_frames(tmp, "r.bin", 12 * 1192, capacity, 31);
        bits = qrbeam::test::frame_modules(frames, capacity, modules);
    }

    // Sender frames `older` and `older + 1` as a camera with a rolling
    // shutter sees them: the older frame's share falls from `top` to
    // `bottom` down the symbol; in linear light, gamma-encoded, noised, and
    // in rows above `smeared` (0..1 of the symbol) drowned in a codec's
    // noise.
    Module_samples film(std::size_t older, double top, double bottom, double smeared,
                        unsigned seed) const
    {
        return qrbeam::test::film_mix(
            bits[older], bits[older + 1], modules, module_px,
            [=](double y) { return top + (bottom - top) * y; },
            [=](double y) { return y < smeared ? 45.0 : 3.0; }, seed);
    }

    qrbeam::test::Temp_dir tmp;
    qrbeam::test::Frames frames; // frame 0 is a header, then data frames
    std::vector<Module_bits> bits;
    int modules = 0;
};

TEST_F(Blend_run_test, every_frame_of_a_run_seen_only_in_mixes_comes_back)
{
    struct Case
    {
        char const* label;
        double top, bottom; // the older frame's share at the symbol's top and bottom
        double smeared;     // of camera frame 2 (mixing frames 3 and 4), rows above this
    } const cases[] = {
        {"older share 80% to 20%, a smear at the top", 0.8, 0.2, 0.4},
        {"older share 65% to 35%, a smear at the top", 0.65, 0.35, 0.4},
        {"older share 70% to 40%, no smear", 0.7, 0.4, 0},
    };
    std::size_t const run = 6; // camera frames 1..6 mix sender frames 1+2 .. 6+7
    for (auto const& k : cases) {
        SCOPED_TRACE(k.label);
        std::vector<Module_samples> mixes;
        for (std::size_t j = 0; j < run; ++j)
            mixes.push_back(
                film(1 + j, k.top, k.bottom, j == 1 ? k.smeared : 0, static_cast<unsigned>(j)));

        if (k.smeared > 0) {
            // One camera frame at a time: frame 3 does not come out of the
            // smeared mix with frame 2 known, so a chain from frame 1 stops.
            auto const scores = qrbeam::receiver::separate_unknown(mixes[1], {&bits[2]});
            Module_bits guess(scores.size());
            for (std::size_t i = 0; i < scores.size(); ++i)
                guess[i] = scores[i] > 0;
            EXPECT_TRUE(qrbeam::receiver::read_symbol(guess, modules).empty());
        }

        qrbeam::receiver::Blend_recovery recovery = qrbeam::receiver::make_blend_recovery();
        std::vector<Camera_observation> settled;
        Camera_observation read;
        read.report.sequence = 0;
        read.report.outcome = Frame_outcome::read;
        read.payloads = {frames[1]};
        recovery.add(std::move(read), settled);
        for (std::size_t j = 0; j < run; ++j) {
            Camera_observation o;
            o.report.sequence = 1 + j;
            o.report.outcome = Frame_outcome::mixed;
            o.samples = mixes[j];
            recovery.add(std::move(o), settled);
        }
        recovery.flush(settled);
        ASSERT_EQ(settled.size(), run + 1);
        std::vector<std::vector<uint8_t>> got;
        for (std::size_t j = 1; j <= run; ++j) {
            EXPECT_EQ(settled[j].report.outcome, Frame_outcome::recovered) << "camera frame " << j;
            got.insert(got.end(), settled[j].payloads.begin(), settled[j].payloads.end());
        }
        for (std::size_t f = 2; f <= run + 1; ++f)
            EXPECT_EQ(std::count(got.begin(), got.end(), frames[f]), 1) << "sender frame " << f;
        EXPECT_EQ(got.size(), run);
    }
}

TEST_F(Blend_run_test, a_frame_recovered_inside_a_run_holds_it_without_a_read_end)
{
    // Camera frames 1..6 mix sender frames 1+2 .. 6+7 as above; none was
    // read, and camera frame 3 comes with frame 4 already recovered. Frames
    // 5..7 follow from it one camera frame at a time; frame 3 only shows in
    // camera frames 2 and 3, beside frames nobody read yet but frame 4, so
    // frames 1..3 come back only from the run solved around frame 4.
    std::size_t const run = 6, recovered_at = 3;
    qrbeam::receiver::Blend_recovery recovery = qrbeam::receiver::make_blend_recovery();
    std::vector<Camera_observation> settled;
    for (std::size_t j = 1; j <= run; ++j) {
        Camera_observation o;
        o.report.sequence = j;
        o.report.outcome = Frame_outcome::mixed;
        o.samples = film(j, 0.8, 0.2, 0, static_cast<unsigned>(j));
        if (j == recovered_at) {
            o.report.outcome = Frame_outcome::recovered;
            o.payloads = {frames[j + 1]};
        }
        recovery.add(std::move(o), settled);
    }
    recovery.flush(settled);
    ASSERT_EQ(settled.size(), run);
    std::vector<std::vector<uint8_t>> got;
    for (auto const& o : settled)
        got.insert(got.end(), o.payloads.begin(), o.payloads.end());
    for (std::size_t f = 1; f <= run + 1; ++f)
        EXPECT_EQ(std::count(got.begin(), got.end(), frames[f]), 1) << "sender frame " << f;
}

} // namespace
