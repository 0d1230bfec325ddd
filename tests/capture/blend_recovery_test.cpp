// SPDX-License-Identifier: MIT
// Blend recovery on synthetic camera frames: two real sender frames mixed in
// linear light at chosen ratios and tears, gamma-encoded and noised as a
// camera would, sampled on the module grid. With one of them read in a
// neighbouring camera frame, the other must come back byte for byte; two
// consecutive mixed frames sharing one unknown frame are combined; and where
// the known frame is not in the mix, or the unknown one is barely there,
// nothing is recovered, so nothing wrong reaches the receiver. Then whole
// camera pictures of large symbols at 4-5 pixels per module, seen at an
// angle, placed by a decoder's corners from a sharp neighbour and sampled on
// the grid fitted to the symbol's own patterns.
#include "camera_mix.h"
#include "capture/blend_recovery.h"
#include "capture/grid_fit.h"
#include "capture/symbol_check.h"
#include "common/sender_frames.h"
#include "common/temp_dir.h"
#include "receiver/recv_blend_stage.h"
#include "receiver/recv_qr_decode.h"

#include <array>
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
        bits = qrbeam::test::frame_modules(frames, capacity, modules);
    }

    // What a camera makes of frames `first` and `second` mixed by `mix`.
    qrbeam::receiver::Module_samples film(std::size_t first, std::size_t second, Mix const& mix,
                                          unsigned seed)
    {
        return qrbeam::test::film_mix(
            bits[first], bits[second], modules, module_px, mix, [](double) { return 3.0; }, seed);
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
                // One frame, or two where the first was the key to the second.
                EXPECT_GE(o.payloads.size(), 1u);
                EXPECT_LE(o.payloads.size(), 2u);
                EXPECT_EQ(o.report.contents.size(), o.payloads.size());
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

TEST_F(Blend_recovery_test, two_mixed_frames_sharing_an_unknown_one_beside_different_known_ones)
{
    // Camera frame 1: frame 5 mixed half and half with frame 4 below 40%;
    // camera frame 2: frame 5 mixed half and half with frame 6 above 60%.
    // Frame 4 is read before, frame 6 after; each mix holds frame 5 in too
    // little of the picture alone, and no part of it shows frame 5 clean.
    std::vector<qrbeam::receiver::Camera_observation> in;
    in.push_back(read_frame(0, 4));
    in.push_back(mixed_frame(1, film(
                                    4, 5, [](double y) { return y < 0.4 ? 1.0 : 0.5; }, 3)));
    in.push_back(mixed_frame(2, film(
                                    5, 6, [](double y) { return y < 0.6 ? 0.5 : 0.0; }, 4)));
    in.push_back(read_frame(3, 6));
    auto got = recover(std::move(in));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], frames[5]);
}

TEST_F(Blend_recovery_test, halves_of_a_shared_unknown_frame_are_joined_where_they_disagree)
{
    // Camera frame 1: frame 4 mixed half and half with frame 2 above the
    // middle, with frame 5 below; camera frame 2: frame 6 mixed half and
    // half with frame 5 above, with frame 8 below. Frames 4 and 6 are read;
    // each estimate of frame 5 also reads another unknown frame where the
    // other shows frame 5, so adding them band by band stops at once.
    auto halves = [&](qrbeam::receiver::Module_samples top,
                      qrbeam::receiver::Module_samples const& bottom) {
        float const middle = 0.5f * static_cast<float>(modules * module_px);
        for (std::size_t i = 0; i < top.value.size(); ++i)
            if (top.camera_y[i] >= middle)
                top.value[i] = bottom.value[i];
        return top;
    };
    auto even = [](double) { return 0.5; };
    std::vector<qrbeam::receiver::Camera_observation> in;
    in.push_back(read_frame(0, 4));
    in.push_back(mixed_frame(1, halves(film(4, 2, even, 5), film(4, 5, even, 6))));
    in.push_back(mixed_frame(2, halves(film(6, 5, even, 7), film(6, 8, even, 8))));
    in.push_back(read_frame(3, 6));
    auto got = recover(std::move(in));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], frames[5]);
}

TEST_F(Blend_recovery_test, a_run_of_mixed_frames_with_none_read_starts_from_a_shared_frame)
{
    // No frame read anywhere near: the frame shown across the change, below
    // a tear in one camera frame and above it in the next, is read from the
    // two halves; then it is the known frame of each of them.
    auto tear_at = [](double at) {
        return [at](double y) { return std::clamp((at - y) * 12 + 0.5, 0.0, 1.0); };
    };
    struct Case
    {
        char const* label;
        std::vector<std::array<std::size_t, 2>> shown; // per camera frame, top and bottom
        std::vector<Mix> mix;                          // share of the top frame
        std::vector<std::size_t> recovered;            // frames, in camera order
    } const cases[] = {
        {"tears in three camera frames",
         {{5, 6}, {6, 7}, {7, 8}},
         {tear_at(0.5), tear_at(0.5), tear_at(0.5)},
         {6, 7}},
        {"the older frame faint all over the first camera frame",
         {{5, 6}, {6, 7}},
         {[](double) { return 0.25; }, tear_at(0.6)},
         {6, 5}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<qrbeam::receiver::Camera_observation> in;
        for (std::size_t i = 0; i < c.shown.size(); ++i)
            in.push_back(mixed_frame(
                i, film(c.shown[i][0], c.shown[i][1], c.mix[i], static_cast<unsigned>(20 + i))));
        auto got = recover(std::move(in));
        std::vector<std::vector<uint8_t>> want;
        for (std::size_t f : c.recovered)
            want.push_back(frames[f]);
        EXPECT_EQ(got, want);
    }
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
                silent += std::abs(scores[i]) <= 1e-3f;
                continue;
            }
            if (samples.camera_y[i] > 0.55 * modules * module_px)
                (scores[i] > 0) == (bits[13][i] != 0) ? ++right : ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(right, modules * modules / 3);
    EXPECT_GT(silent, modules * modules / 3);
}

// A camera's view of the sender's screen: the screen draws each module as
// `screen_px` screen pixels, rounded down (so modules differ in width by a
// pixel, as a screen scaling by nearest neighbour makes them), and the
// camera sees the screen at `module_px` camera pixels per module, rolled and
// tilted, its centre at the picture's.
struct View
{
    double module_px;
    double screen_px;
    double roll_deg;
    double tilt; // perspective: the far side this much smaller than the near one
};

struct Camera
{
    Camera(View const& v, int side_modules, int picture_side)
        : view(v), screen_side(static_cast<int>(side_modules * v.screen_px)),
          scale(v.module_px / v.screen_px), angle(v.roll_deg * 3.14159265358979323846 / 180),
          centre(picture_side / 2.0)
    {}

    // The picture point of screen point (x, y), measured from the screen's centre.
    void picture_of(double x, double y, double& px, double& py) const
    {
        double const w = 1 + view.tilt * y / screen_side;
        px = centre + (x * std::cos(angle) - y * std::sin(angle)) * scale / w;
        py = centre + (x * std::sin(angle) + y * std::cos(angle)) * scale / w;
    }

    // The inverse, by a few fixed-point steps from the affine guess.
    void screen_of(double px, double py, double& x, double& y) const
    {
        x = y = 0;
        double tx = px, ty = py; // the picture point the current guess should hit
        for (int i = 0; i < 5; ++i) {
            double const dx = (tx - centre) / scale, dy = (ty - centre) / scale;
            x += dx * std::cos(angle) + dy * std::sin(angle);
            y += -dx * std::sin(angle) + dy * std::cos(angle);
            double hx = 0, hy = 0;
            picture_of(x, y, hx, hy);
            tx = centre + px - hx;
            ty = centre + py - hy;
        }
    }

    View view;
    int screen_side; // screen pixels across the image, quiet zone included
    double scale;    // picture pixels per screen pixel
    double angle;    // roll, radians
    double centre;   // of the picture, both axes
};

class Blend_picture_test : public ::testing::Test {
  protected:
    static constexpr int big_capacity = 1205;

    void SetUp() override
    {
        frames = qrbeam::test::sender_frames(tmp, "g.bin", 12 * 1192, big_capacity, 21);
        images = qrbeam::test::render_frames(frames, big_capacity, side);
    }

    // What a camera makes of frames `first` and `second` mixed by `mix` (the
    // share of `first` at a picture row, 0..1 of the picture's height):
    // linear light, 3 x 3 reads per pixel, a slight blur (or a Gaussian one
    // of blur_px), gamma and noise (noise_sd gray levels).
    qrbeam::test::Bytes film(std::size_t first, std::size_t second, Mix const& mix,
                             Camera const& camera, unsigned seed, double blur_px = 0,
                             double noise_sd = 3)
    {
        double const half = camera.screen_side / 2.0;
        double const dark = 0.02, light = 0.9;
        std::vector<double> linear(static_cast<std::size_t>(picture) * picture);
        for (int py = 0; py < picture; ++py) {
            double const share = mix(static_cast<double>(py) / picture);
            for (int px = 0; px < picture; ++px) {
                double sum = 0;
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i) {
                        double x = 0, y = 0;
                        camera.screen_of(px + (i + 0.5) / 3, py + (j + 0.5) / 3, x, y);
                        int const sx = static_cast<int>(std::floor(x + half));
                        int const sy = static_cast<int>(std::floor(y + half));
                        if (sx < 0 || sy < 0 || sx >= camera.screen_side ||
                            sy >= camera.screen_side) {
                            sum += light;
                            continue;
                        }
                        std::size_t const at =
                            static_cast<std::size_t>(sy * side / camera.screen_side) * side +
                            static_cast<std::size_t>(sx * side / camera.screen_side);
                        double const l1 = images[first][at] ? light : dark;
                        double const l2 = images[second][at] ? light : dark;
                        sum += share * l1 + (1 - share) * l2;
                    }
                linear[static_cast<std::size_t>(py) * picture + px] = sum / 9;
            }
        }
        std::mt19937 rng(seed);
        std::normal_distribution<double> noise(0, noise_sd);
        // A 3 x 3 binomial blur, a lens that is nearly sharp; or a Gaussian.
        int const radius = blur_px > 0 ? static_cast<int>(std::ceil(3 * blur_px)) : 1;
        std::vector<double> taps(static_cast<std::size_t>(2 * radius + 1));
        for (int i = -radius; i <= radius; ++i)
            taps[static_cast<std::size_t>(i + radius)] =
                blur_px > 0 ? std::exp(-i * i / (2 * blur_px * blur_px)) : 2 - std::abs(i);
        double tap_sum = 0;
        for (double t : taps)
            tap_sum += t;
        qrbeam::test::Bytes out(linear.size());
        for (int y = 0; y < picture; ++y)
            for (int x = 0; x < picture; ++x) {
                double sum = 0;
                for (int j = -radius; j <= radius; ++j)
                    for (int i = -radius; i <= radius; ++i) {
                        int const xx = std::clamp(x + i, 0, picture - 1);
                        int const yy = std::clamp(y + j, 0, picture - 1);
                        sum += taps[static_cast<std::size_t>(i + radius)] *
                               taps[static_cast<std::size_t>(j + radius)] *
                               linear[static_cast<std::size_t>(yy) * picture + xx];
                    }
                sum /= tap_sum * tap_sum / 16;
                double const level = 255 * std::pow(sum / 16, 1 / 2.2) + noise(rng);
                out[static_cast<std::size_t>(y) * picture + x] =
                    static_cast<uint8_t>(std::clamp(std::lround(level), 0L, 255L));
            }
        return out;
    }

    // The symbol's outer corners as a decoder might report them: each
    // `error_px` off the truth, in its own direction.
    qrbeam::receiver::Symbol_geometry place_of(Camera const& camera, double error_px) const
    {
        qrbeam::receiver::Symbol_geometry g;
        g.modules = side - 8;
        double const edge = 4.0 * camera.screen_side / side - camera.screen_side / 2.0;
        double const corner[4][2] = {{edge, edge}, {-edge, edge}, {-edge, -edge}, {edge, -edge}};
        double const off[4][2] = {{1, 0.3}, {-0.4, 1}, {-1, -0.5}, {0.6, -1}};
        for (int i = 0; i < 4; ++i) {
            camera.picture_of(corner[i][0], corner[i][1], g.corners[i].x, g.corners[i].y);
            // Pixel centres lie at whole coordinates in the receiver's reads.
            g.corners[i].x += off[i][0] * error_px - 0.5;
            g.corners[i].y += off[i][1] * error_px - 0.5;
        }
        return g;
    }

    qrbeam::receiver::Gray_view view_of(qrbeam::test::Bytes const& p) const
    {
        return {p.data(), picture, picture, picture};
    }

    qrbeam::test::Temp_dir tmp;
    qrbeam::test::Frames frames;
    qrbeam::test::Frames images; // one pixel per module, quiet zone included
    int side = 0;                // of images, in pixels
    int picture = 720;           // the camera picture's side
};

TEST_F(Blend_picture_test, large_symbols_at_four_to_five_pixels_per_module_come_back)
{
    struct Case
    {
        char const* label;
        View view;
        Mix mix; // share of the known frame
    } const cases[] = {
        {"4.6 px, half and half", {4.6, 3.83, 2, 0.05}, [](double) { return 0.5; }},
        {"4.0 px, half and half", {4.0, 3.33, -1.5, 0.05}, [](double) { return 0.5; }},
        {"5.0 px, 40% known", {5.0, 4.17, 0, -0.04}, [](double) { return 0.4; }},
        {"4.6 px, rolling tear",
         {4.6, 3.83, -1.5, 0.05},
         [](double y) { return std::clamp(1.4 - 2 * y, 0.2, 0.8); }},
        {"4.4 px, exposure straddling a change",
         {4.4, 3.67, 1, 0},
         [](double y) { return 0.85 - 0.7 * y; }},
    };
    qrbeam::receiver::Qr_decoder decoder;
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        auto const& k = cases[c];
        SCOPED_TRACE(k.label);
        Camera const camera(k.view, side, picture);
        std::size_t const known = 1 + c, unknown = 2 + c;
        auto const mixed = film(known, unknown, k.mix, camera, static_cast<unsigned>(c));
        ASSERT_TRUE(decoder.decode(view_of(mixed)).empty()) << "not a mix the decoder misses";
        // The known frame was read in a neighbouring camera frame, its
        // corners a pixel and a half off, as a decoder gives them at this size.
        auto verdict = qrbeam::receiver::judge_unread_frame(view_of(mixed), place_of(camera, 1.5));
        ASSERT_TRUE(verdict.has_value());
        EXPECT_EQ(verdict->outcome, qrbeam::receiver::Frame_outcome::mixed);

        qrbeam::receiver::Blend_recovery recovery = qrbeam::receiver::make_blend_recovery();
        std::vector<qrbeam::receiver::Camera_observation> settled;
        qrbeam::receiver::Camera_observation before, blend;
        before.report.sequence = 0;
        before.report.outcome = qrbeam::receiver::Frame_outcome::read;
        before.payloads = {frames[known]};
        blend.report.sequence = 1;
        blend.report.outcome = verdict->outcome;
        blend.samples = std::move(verdict->samples);
        recovery.add(std::move(before), settled);
        recovery.add(std::move(blend), settled);
        recovery.flush(settled);
        ASSERT_EQ(settled.size(), 2u);
        ASSERT_EQ(settled[1].payloads.size(), 1u);
        EXPECT_EQ(settled[1].payloads[0], frames[unknown]);
    }
}

TEST_F(Blend_picture_test, blur_and_noise_are_told_from_a_mix)
{
    // Mid-gray modules come from two mixed frames, but also from a blurred
    // or noisy camera, where asking for a slower sender does not help: a mix
    // keeps the edges between dark and light modules sharp and the modules
    // even.
    struct Case
    {
        char const* label;
        double share; // of the known frame
        double blur_px, noise_sd;
        qrbeam::receiver::Frame_outcome outcome;
    } const cases[] = {
        {"half and half", 0.5, 0, 3, qrbeam::receiver::Frame_outcome::mixed},
        {"a third, slightly blurred", 0.35, 1.0, 3, qrbeam::receiver::Frame_outcome::mixed},
        {"blurred", 1, 1.9, 3, qrbeam::receiver::Frame_outcome::blurred},
        {"more blurred", 1, 2.4, 3, qrbeam::receiver::Frame_outcome::blurred},
        {"noisy", 1, 0, 40, qrbeam::receiver::Frame_outcome::blurred},
    };
    Camera const camera({4.6, 3.83, 2, 0.05}, side, picture);
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        auto const& k = cases[c];
        SCOPED_TRACE(k.label);
        double const share = k.share;
        auto const picture_of = film(
            1 + c, 2 + c, [share](double) { return share; }, camera, static_cast<unsigned>(c),
            k.blur_px, k.noise_sd);
        auto const verdict =
            qrbeam::receiver::judge_unread_frame(view_of(picture_of), place_of(camera, 1.5));
        ASSERT_TRUE(verdict.has_value());
        EXPECT_EQ(verdict->outcome, k.outcome)
            << "lone contrast " << verdict->texture.lone_contrast << " over "
            << verdict->texture.lone_modules << " lone modules, spread " << verdict->texture.spread;
    }
}

TEST_F(Blend_picture_test, a_place_a_module_off_is_found_again_and_no_symbol_is_not_found)
{
    // The symbol moved by about a module since its place was last known (a
    // hand-held phone); the fitted grid puts it back, corners and all.
    Camera const camera({4.6, 3.83, 2, 0.05}, side, picture);
    auto const mixed = film(
        1, 2, [](double) { return 0.5; }, camera, 7);
    auto const truth = place_of(camera, 0);
    for (double off : {-5.0, 3.0, 6.0}) {
        SCOPED_TRACE("moved " + std::to_string(off) + " px");
        auto stale = truth;
        for (auto& c : stale.corners) {
            c.x += off;
            c.y -= off / 2;
        }
        auto const grid = qrbeam::receiver::fit_module_grid(view_of(mixed), stale);
        EXPECT_TRUE(qrbeam::receiver::is_well_fitted(grid));
        auto const found = qrbeam::receiver::geometry_of(grid);
        for (int i = 0; i < 4; ++i)
            EXPECT_LT(std::hypot(found.corners[i].x - truth.corners[i].x,
                                 found.corners[i].y - truth.corners[i].y),
                      2.0)
                << "corner " << i << ", not within half a module";
    }
    // An empty wall: nothing to fit to.
    qrbeam::test::Bytes const wall(static_cast<std::size_t>(picture) * picture, 200);
    EXPECT_FALSE(
        qrbeam::receiver::is_well_fitted(qrbeam::receiver::fit_module_grid(view_of(wall), truth)));
}

TEST(Grid_fit_test, alignment_patterns_lie_where_the_renderer_draws_them)
{
    // Every version the renderer picks, from the smallest byte count to the largest.
    qrbeam::format::Qr_renderer renderer;
    int checked = 0;
    for (std::size_t bytes = 1; bytes <= 2953; bytes += 7) {
        ASSERT_TRUE(renderer.configure(bytes, qrbeam::format::Qr_level::low));
        std::vector<uint8_t> const payload(bytes, 0x5a);
        std::vector<uint8_t> image;
        ASSERT_TRUE(renderer.render(payload.data(), payload.size(), image));
        int const side = renderer.side_px(), modules = side - 8;
        auto const positions = qrbeam::receiver::alignment_positions(modules);
        SCOPED_TRACE("version " + std::to_string(renderer.version()));
        ASSERT_EQ(positions.empty(), renderer.version() == 1);
        for (int v : positions)
            for (int u : positions) {
                if ((u == 6 || u == modules - 7) && (v == 6 || v == modules - 7) &&
                    !(u == modules - 7 && v == modules - 7))
                    continue; // under a finder pattern
                for (int j = -2; j <= 2; ++j)
                    for (int i = -2; i <= 2; ++i) {
                        bool const dark = std::max(std::abs(i), std::abs(j)) != 1;
                        std::size_t const at =
                            static_cast<std::size_t>(v + j + 4) * side + u + i + 4;
                        ASSERT_EQ(image[at] == 0, dark) << "pattern at " << u << "," << v;
                    }
                ++checked;
            }
    }
    EXPECT_GT(checked, 1000);
}

} // namespace
