// SPDX-License-Identifier: MIT
// The threads between inputs and the receiver core: every frame of a file is
// decoded and delivered on the calling thread; a live input ends when asked
// and reading goes on with the next; a stop request ends everything promptly;
// a bad input gives its line and the rest is read.
#include "common/temp_dir.h"
#include "ffmpeg_tool.h"
#include "qr_test_image.h"
#include "receiver/recv_pipeline.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>

namespace {

class Recv_pipeline : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!qrbeam::test::has_ffmpeg())
            GTEST_SKIP() << "ffmpeg command not installed";
        dir = tmp.path;
        caller = std::this_thread::get_id();
    }

    // A video of `seconds` at 25 fps showing a QR code of `text`.
    std::string make_video(std::string const& name, std::string const& text, double seconds)
    {
        write_qr_pgm(dir + "/" + name + ".pgm", text);
        std::string path = dir + "/" + name + ".mkv";
        EXPECT_TRUE(qrbeam::test::run_ffmpeg({"-loop", "1", "-i", dir + "/" + name + ".pgm", "-t",
                                              std::to_string(seconds), "-r", "25", "-c:v",
                                              "libx264", "-qp", "0", path}));
        return path;
    }

    void write_qr_pgm(std::string const& path, std::string const& text)
    {
        qrbeam::test::write_pgm(
            path, qrbeam::test::draw_qr(std::vector<uint8_t>(text.begin(), text.end()), 200));
    }

    // Hooks that count payloads by text, on the calling thread only.
    qrbeam::receiver::Pipeline_hooks counting_hooks()
    {
        qrbeam::receiver::Pipeline_hooks hooks;
        hooks.on_payload = [this](std::vector<uint8_t> const& p) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            seen[std::string(p.begin(), p.end())]++;
        };
        hooks.on_input_error = [this](std::string const& e) { errors.push_back(e); };
        hooks.on_tick = [] { return true; };
        return hooks;
    }

    qrbeam::test::Temp_dir tmp;
    std::string dir;
    std::thread::id caller;
    std::map<std::string, int> seen;
    std::vector<std::string> errors;
};

TEST_F(Recv_pipeline, live_input_ends_on_request_and_the_next_inputs_are_read)
{
    std::string live = make_video("live", "camera", 20.0); // 500 frames
    std::string file = make_video("file", "file", 1.2);    // 30 frames
    write_qr_pgm(dir + "/still.pgm", "still");
    std::ofstream(dir + "/junk.mp4") << "not a video";
    std::vector<qrbeam::receiver::Input_source> inputs = {{live, false, true},
                                                          {dir + "/junk.mp4", false, false},
                                                          {file, false, false},
                                                          {dir + "/still.pgm", false, false}};
    auto hooks = counting_hooks();
    hooks.on_tick = [this] { return seen["camera"] < 5; };
    std::atomic<bool> stop{false};
    qrbeam::receiver::Pipeline_counts counts;
    qrbeam::receiver::run_frame_pipeline(inputs, 2, stop, hooks, counts);

    EXPECT_GE(seen["camera"], 5);
    EXPECT_LT(seen["camera"], 400) << "the live input was not ended";
    EXPECT_EQ(seen["file"], 30) << "every frame of a file is delivered";
    EXPECT_EQ(seen["still"], 1);
    EXPECT_EQ(seen.size(), 3u);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("cannot read '" + dir + "/junk.mp4': ", 0), 0u) << errors[0];
    uint64_t delivered = 0;
    for (auto const& [text, n] : seen)
        delivered += static_cast<uint64_t>(n);
    EXPECT_EQ(counts.frames_decoded.load(), delivered) << "every decoded frame is delivered";
}

TEST_F(Recv_pipeline, a_stop_request_ends_everything)
{
    std::string a = make_video("a", "a", 20.0);
    std::string b = make_video("b", "b", 1.0);
    auto hooks = counting_hooks();
    std::atomic<bool> stop{false};
    hooks.on_payload = [&](std::vector<uint8_t> const& p) {
        seen[std::string(p.begin(), p.end())]++;
        stop = true; // as the signal handler does
    };
    qrbeam::receiver::Pipeline_counts counts;
    qrbeam::receiver::run_frame_pipeline({{a, false, false}, {b, false, false}}, 2, stop, hooks,
                                         counts);
    EXPECT_GE(seen["a"], 1);
    EXPECT_LT(counts.frames_read.load(), 100u);
    EXPECT_EQ(seen.count("b"), 0u);
}

} // namespace
