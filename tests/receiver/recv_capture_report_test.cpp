// SPDX-License-Identifier: MIT
// The capture report on small real recordings: the sender's frames of a real
// file, shown at a sender's rate and filmed by a 30 fps camera whose exposure
// (1/60 s) mixes the frames it straddles, encoded by the ffmpeg command and
// read back through the receiver's own threads. The report must give the
// camera's and the sender's rates, the pixels per module, the shares of the
// frames, the advice that fits, and per transfer the distinct data frames.
#include "common/sender_frames.h"
#include "common/temp_dir.h"
#include "ffmpeg_tool.h"
#include "format/frame_format.h"
#include "receiver/recv_pipeline.h"
#include "receiver/recv_progress.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

struct Case
{
    char const* label;
    double sender_fps;
    int module_px;
    char const* advice; // a part of the advice line
    bool mixes;         // frames are lost to mixing (a clean 3 px picture reads even mixed)
};

// Camera frames of `images` shown at `sender_fps` from time 0, each the
// mean over its exposure [t - 1/60 s, t] of what was shown, scaled up
// `module_px` times on a white canvas; written as raw gray to `path`.
void film(qrbeam::test::Frames const& images, int side, double sender_fps, int module_px,
          double seconds, std::string const& path, int& canvas)
{
    canvas = side * module_px + 40;
    double const camera_fps = 30, exposure_s = 1 / 60.0;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::vector<uint8_t> frame(static_cast<std::size_t>(canvas) * canvas);
    for (int k = 0; k < static_cast<int>(seconds * camera_fps); ++k) {
        double const end = (k + 1) / camera_fps, begin = end - exposure_s;
        std::vector<double> weight(images.size(), 0.0);
        for (std::size_t i = 0; i < images.size(); ++i) {
            double const from = i / sender_fps, to = (i + 1) / sender_fps;
            weight[i] = std::max(0.0, std::min(end, to) - std::max(begin, from)) / exposure_s;
        }
        for (int y = 0; y < canvas; ++y)
            for (int x = 0; x < canvas; ++x) {
                int const u = (x - 20) / module_px, v = (y - 20) / module_px;
                double level = 0;
                for (std::size_t i = 0; i < images.size(); ++i) {
                    bool const inside = x >= 20 && y >= 20 && u < side && v < side;
                    if (weight[i] > 0)
                        level += weight[i] *
                                 (inside ? images[i][static_cast<std::size_t>(v) * side + u] : 255);
                }
                frame[static_cast<std::size_t>(y) * canvas + x] =
                    static_cast<uint8_t>(std::lround(level));
            }
        ASSERT_EQ(std::fwrite(frame.data(), 1, frame.size(), out), frame.size());
    }
    std::fclose(out);
}

TEST(Recv_capture_report, tells_rates_size_shares_and_advice)
{
    if (!qrbeam::test::has_ffmpeg())
        GTEST_SKIP() << "ffmpeg command not installed";
    qrbeam::test::Temp_dir tmp;
    int const capacity = 95;
    // 60 data frames at 82 bytes, about 120 coded: more than 3 s at any rate here.
    auto frames = qrbeam::test::sender_frames(tmp, "f.bin", 60 * 82, capacity, 7);
    auto header = qrbeam::format::parse_frame(frames.front().data(), frames.front().size());
    ASSERT_TRUE(header && header->kind == qrbeam::format::Frame_kind::header);
    std::string const coded = std::to_string(header->header.layout.coded_frames);
    int side = 0;
    auto images = qrbeam::test::render_frames(frames, capacity, side);
    ASSERT_GT(images.size(), 120u);

    Case const cases[] = {
        {"17 fps at 5 pixels a module", 17, 5, "send larger frames, faster: -q 145 -s 30", true},
        {"28.5 fps", 28.5, 5, "send larger frames: -q 145", true},
        // Read all the same: smaller frames would only be slower.
        {"small modules", 17, 3, "send faster: -s 30 (the camera's rate)", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string const raw = tmp.path + "/camera.gray", video = tmp.path + "/camera.mkv";
        int canvas = 0;
        film(images, side, c.sender_fps, c.module_px, 3.0, raw, canvas);
        std::string const size = std::to_string(canvas) + "x" + std::to_string(canvas);
        ASSERT_TRUE(qrbeam::test::run_ffmpeg({"-f", "rawvideo", "-pix_fmt", "gray", "-s", size,
                                              "-framerate", "30", "-i", raw, "-c:v", "libx264",
                                              "-qp", "0", video}));

        qrbeam::receiver::Capture_stats capture;
        qrbeam::receiver::Pipeline_hooks hooks;
        hooks.on_payload = [&](std::vector<uint8_t> const& p) {
            capture.add_payload(p.data(), p.size());
        };
        hooks.on_frame_report = [&](qrbeam::receiver::Frame_report const& r) {
            capture.add_report(r);
        };
        hooks.on_input_error = [](std::string const& e) { ADD_FAILURE() << e; };
        hooks.on_tick = [] { return true; };
        std::atomic<bool> stop{false};
        qrbeam::receiver::Pipeline_counts counts;
        // One decoder thread: with two, a frame may be looked at before any
        // earlier one has told where the code is, and the counts below are exact.
        qrbeam::receiver::run_frame_pipeline({{video, false, false}}, 1, stop, hooks, counts);
        capture.flush();

        qrbeam::receiver::Capture_summary const s = capture.summary();
        EXPECT_EQ(s.frames, 90u);
        EXPECT_NEAR(s.camera_fps, 30, 0.1);
        EXPECT_NEAR(s.module_px, c.module_px, 0.1);
        EXPECT_NEAR(s.sender_fps, c.sender_fps, 0.05 * c.sender_fps);
        EXPECT_EQ(s.with_symbol, s.frames);
        EXPECT_EQ(s.read + s.recovered + s.mixed + s.too_small + s.unreadable, s.with_symbol);
        if (c.mixes) {
            EXPECT_GT(s.mixed + s.recovered, 0u);
        }

        auto const lines = qrbeam::receiver::capture_report_lines(capture, {});
        ASSERT_EQ(lines.size(), 4u);
        char rates[160];
        std::snprintf(rates, sizeof rates,
                      "camera 30.0 frames/s, sender %.1f frames/s, %.1f new frames/s read, %.1f "
                      "pixels per module",
                      s.sender_fps, s.gained_fps, s.module_px);
        EXPECT_EQ(lines[0], rates);
        EXPECT_EQ(lines[1].rfind("of 90 frames showing a code: ", 0), 0u) << lines[1];
        EXPECT_NE(lines[2].find(c.advice), std::string::npos) << lines[2];
        EXPECT_EQ(lines[2].rfind("advice: ", 0), 0u) << lines[2];
        auto const counts_now = capture.transfer_counts();
        ASSERT_EQ(counts_now.size(), 1u);
        char id[16];
        std::snprintf(id, sizeof id, "%08x", counts_now[0].transfer_id);
        EXPECT_EQ(lines[3], "'transfer " + std::string(id) +
                                "': " + std::to_string(counts_now[0].distinct) +
                                " distinct data frames received of " + coded + " coded");
        EXPECT_GT(counts_now[0].distinct, 20u);
    }
}

} // namespace
