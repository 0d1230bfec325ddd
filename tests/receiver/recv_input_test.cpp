// SPDX-License-Identifier: MIT
// Inputs become upright gray frames: images of several formats, directories,
// videos with a display matrix (compared with what the ffmpeg command shows),
// and one clear line for inputs that cannot be read.
#include "common/temp_dir.h"
#include "ffmpeg_tool.h"
#include "qr_test_image.h"
#include "receiver/recv_input.h"
#include "receiver/recv_qr_decode.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace {

using qrbeam::receiver::Gray_frame;
using qrbeam::receiver::Input_source;

// These tests write small inputs into a temporary directory, read them back through the receiver's
// input code and compare the resulting gray frames, or the error line, with what is expected.
// Pictures made here come from a marked test image or a drawn QR code, and the ffmpeg command
// turns them into other formats where a test needs that; such tests are skipped when the command
// is not installed. The fixture's read helper gathers the frames of one input, and its difference
// helper turns two frames into one number to hold against a limit. The free functions build inputs
// with exact properties: a video with a rotation matrix and raw PNG chunks.
class Recv_input : public ::testing::Test {
  protected:
    void SetUp() override { dir = tmp.path; }

    // Frames and error are independent results: frames delivered before a failure are still
    // returned, so a caller can check both a partial picture list and its error line. The error is
    // cleared first, which lets a test reuse one string for several reads.
    std::vector<Gray_frame> read_all(std::string const& path, std::string& error)
    {
        std::vector<Gray_frame> frames;
        std::atomic<bool> stop{false};
        error.clear();
        qrbeam::receiver::read_gray_frames(
            {path, false, false},
            [&](Gray_frame&& f) {
                frames.push_back(std::move(f));
                return true;
            },
            stop, error);
        return frames;
    }

    // 64x48, dark in the top-left quarter only, so any turn or mirror shows.
    static Gray_frame marked_picture()
    {
        Gray_frame f;
        // The sides differ on purpose: a quarter turn gives 48x64, so it shows in the size as well
        // as in the pixels.
        f.width = 64;
        f.height = 48;
        f.pixels.assign(64 * 48, 230);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x)
                f.pixels[static_cast<std::size_t>(y) * 64 + x] = 20;
        return f;
    }

    // The result is in gray levels per pixel. Frames of different size give 1e9, which fails any
    // "less than" limit used here but satisfies a "greater than" one.
    static double mean_abs_difference(Gray_frame const& a, Gray_frame const& b)
    {
        if (a.width != b.width || a.height != b.height)
            return 1e9;
        double sum = 0;
        for (std::size_t i = 0; i < a.pixels.size(); ++i)
            sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
        return sum / static_cast<double>(a.pixels.size());
    }

    qrbeam::test::Temp_dir tmp;
    std::string dir;
};

// Copies the video of `from` into the MP4 `to` with a display matrix that
// turns it `ccw_degrees` counter-clockwise, as a phone records it.
bool remux_with_rotation(std::string const& from, std::string const& to, double ccw_degrees)
{
    AVFormatContext* in = nullptr;
    AVFormatContext* out = nullptr;
    // Each step runs only if the one before it succeeded. The contexts start as null and the
    // cleanup below accepts null, so a failure at any step can fall through to the same end.
    bool ok = avformat_open_input(&in, from.c_str(), nullptr, nullptr) == 0 &&
              avformat_find_stream_info(in, nullptr) >= 0 &&
              avformat_alloc_output_context2(&out, nullptr, "mp4", to.c_str()) >= 0;
    AVStream* st = ok ? avformat_new_stream(out, nullptr) : nullptr;
    ok = st && avcodec_parameters_copy(st->codecpar, in->streams[0]->codecpar) >= 0;
    if (ok) {
        // The codec tag copied from the source belongs to its container; zero lets the MP4 muxer
        // choose its own.
        st->codecpar->codec_tag = 0;
        st->time_base = in->streams[0]->time_base;
        // The matrix must be attached before the header is written, because the muxer takes it
        // from the stream's side data. It is nine 32-bit integers, and the stream owns the memory.
        auto* m = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        ok = m != nullptr;
        if (ok)
            av_display_rotation_set(m, ccw_degrees);
    }
    ok = ok && avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE) >= 0 &&
         avformat_write_header(out, nullptr) >= 0;
    AVPacket* pkt = av_packet_alloc();
    while (ok && av_read_frame(in, pkt) >= 0) {
        // Writing the header may replace the time base requested above, so timestamps are
        // converted to the one the output stream has now.
        av_packet_rescale_ts(pkt, in->streams[0]->time_base, st->time_base);
        pkt->stream_index = 0;
        // The muxer takes over the packet's reference, so the unref that follows finds a blank
        // packet and does no harm. A failed write ends the loop through ok.
        ok = av_interleaved_write_frame(out, pkt) >= 0;
        av_packet_unref(pkt);
    }
    ok = ok && av_write_trailer(out) >= 0;
    av_packet_free(&pkt);
    // The context does not close a file opened with avio_open, so this must come before the
    // context is freed. If the open never happened, pb is null and the call does nothing.
    if (out)
        avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
    return ok;
}

TEST(Make_upright, turns_and_mirrors)
{
    // 3 wide, 2 high:  1 2 3
    //                  4 5 6
    struct Case
    {
        int ccw;
        bool mirror;
        int width;
        std::vector<uint8_t> want;
    };
    // At 90 the right column becomes the top row: 3 6, then 2 5, then 1 4. The -90 case must equal
    // 270. The last case fixes the order of mirror and turn: mirroring first gives 3 2 1 / 6 5 4,
    // which turned by 90 is 1 4 / 2 5 / 3 6; turning first would give 6 3 / 5 2 / 4 1.
    Case const cases[] = {
        {0, false, 3, {1, 2, 3, 4, 5, 6}},   {90, false, 2, {3, 6, 2, 5, 1, 4}},
        {180, false, 3, {6, 5, 4, 3, 2, 1}}, {270, false, 2, {4, 1, 5, 2, 6, 3}},
        {-90, false, 2, {4, 1, 5, 2, 6, 3}}, {0, true, 3, {3, 2, 1, 6, 5, 4}},
        {90, true, 2, {1, 4, 2, 5, 3, 6}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ccw << (c.mirror ? " mirrored" : ""));
        Gray_frame f;
        f.width = 3;
        f.height = 2;
        f.pixels = {1, 2, 3, 4, 5, 6};
        qrbeam::receiver::make_upright(f, c.ccw, c.mirror);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, 6 / c.width);
        EXPECT_EQ(f.pixels, c.want);
    }
}

TEST_F(Recv_input, image_formats_read_as_the_same_gray_picture)
{
    if (!qrbeam::test::has_ffmpeg())
        GTEST_SKIP() << "ffmpeg command not installed";
    auto qr = qrbeam::test::draw_qr(qrbeam::test::all_byte_values(585), 463);
    qrbeam::test::write_pgm(dir + "/qr.pgm", qr);
    ASSERT_TRUE(qrbeam::test::run_ffmpeg({"-i", dir + "/qr.pgm", dir + "/qr.png"}));
    ASSERT_TRUE(qrbeam::test::run_ffmpeg(
        {"-i", dir + "/qr.pgm", "-q:v", "3", dir + "/qr%.jpg"})); // '%' is no pattern
    for (std::string name : {"qr.pgm", "qr.png", "qr%.jpg"}) {
        SCOPED_TRACE(name);
        std::string error;
        auto frames = read_all(dir + "/" + name, error);
        EXPECT_EQ(error, "");
        ASSERT_EQ(frames.size(), 1u);
        // PGM and PNG are lossless and must match almost exactly, while JPEG may change the gray
        // levels a little. Decoding the payload below shows that the picture is still usable after
        // that loss.
        EXPECT_LT(mean_abs_difference(frames[0], qr), name == "qr%.jpg" ? 8.0 : 0.01);
        qrbeam::receiver::Qr_decoder decoder;
        auto found = decoder.decode(
            {frames[0].pixels.data(), frames[0].width, frames[0].height, frames[0].width});
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], qrbeam::test::all_byte_values(585));
    }
}

TEST_F(Recv_input, rotated_videos_come_out_as_the_ffmpeg_command_shows_them)
{
    if (!qrbeam::test::has_ffmpeg())
        GTEST_SKIP() << "ffmpeg command not installed";
    qrbeam::test::write_pgm(dir + "/mark.pgm", marked_picture());
    // The still picture is looped into three frames. Quantiser 0 and full chroma resolution keep
    // coding loss out of the comparison, so the small limit below need only cover rounding in the
    // pixel format conversion.
    ASSERT_TRUE(qrbeam::test::run_ffmpeg({"-loop", "1", "-i", dir + "/mark.pgm", "-frames:v", "3",
                                          "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv444p",
                                          dir + "/plain.mkv"}));
    for (int rotate : {90, 180, 270}) {
        SCOPED_TRACE(::testing::Message() << "rotate=" << rotate);
        std::string video = dir + "/r" + std::to_string(rotate) + ".mp4";
        ASSERT_TRUE(remux_with_rotation(dir + "/plain.mkv", video, rotate));
        // The ffmpeg command applies the display matrix by default, so its first frame is the
        // reference for the direction of the turn.
        ASSERT_TRUE(qrbeam::test::run_ffmpeg(
            {"-i", video, "-frames:v", "1", "-pix_fmt", "gray", dir + "/shown.pgm"}));
        std::string error;
        auto shown = read_all(dir + "/shown.pgm", error);
        ASSERT_EQ(shown.size(), 1u) << error;
        auto frames = read_all(video, error);
        EXPECT_EQ(error, "");
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_LT(mean_abs_difference(frames[0], shown[0]), 2.0);
        // This guards against both sides ignoring the matrix. For 90 and 270 the sizes differ,
        // giving 1e9; for 180 the dark quarter moves to the opposite corner, so half the pixels
        // differ by about 210 and the mean is near 105.
        EXPECT_GT(mean_abs_difference(frames[0], marked_picture()), 20.0)
            << "the picture was turned";
    }
}

TEST_F(Recv_input, directories_list_their_images_in_name_order)
{
    // The files are created out of order and hold no real picture, so the listing must go by name:
    // upper-case extensions count, while other extensions and hidden files do not.
    for (char const* name : {"b.png", "a.PGM", "c.jpeg", "notes.txt", ".hidden.png"})
        std::ofstream(dir + "/" + name) << "x";
    // A directory with an image's name must not be listed as an image.
    ASSERT_EQ(mkdir((dir + "/sub.png").c_str(), 0755), 0);
    std::vector<std::string> errors;
    auto inputs = qrbeam::receiver::expand_inputs(
        {dir, dir + "/missing.mp4", "/dev/null", "/dev/zero", dir + "/b.png"}, errors);
    // Three come from the directory and the fourth is b.png named again, so duplicates are kept.
    // The unusable inputs between them add errors without stopping the expansion.
    ASSERT_EQ(inputs.size(), 4u);
    EXPECT_EQ(inputs[0].path, dir + "/a.PGM");
    EXPECT_EQ(inputs[1].path, dir + "/b.png");
    EXPECT_EQ(inputs[2].path, dir + "/c.jpeg");
    EXPECT_EQ(inputs[3].path, dir + "/b.png");
    for (auto const& input : inputs) {
        EXPECT_FALSE(input.is_camera) << input.path;
        EXPECT_FALSE(input.is_live) << input.path;
    }
    // Only a V4L2 device is a camera; other devices say what they are not.
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "cannot read '" + dir + "/missing.mp4': No such file or directory",
                          "cannot read '/dev/null': a device that is not a V4L2 camera",
                          "cannot read '/dev/zero': a device that is not a V4L2 camera",
                      }));
}

// A named pipe is read once a writer sends into it; until then the wait ends
// when a stop is requested (as Ctrl-C requests), never stuck in an open.
TEST_F(Recv_input, a_named_pipe_waits_for_its_writer_and_stops_when_asked)
{
    std::string const fifo = dir + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> stop{false};
    std::string error;
    // The async policy forces a separate thread; a deferred call would not start until asked for
    // its result, and the timed wait below would not report a timeout.
    auto reading = std::async(std::launch::async, [&] {
        return qrbeam::receiver::read_gray_frames(
            {fifo, false, false}, [](Gray_frame&&) { return true; }, stop, error);
    });
    EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "no writer yet: " << error;
    stop = true;
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // A writer releases the blocked open, so that the test can end.
        int const fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        reading.wait();
        if (fd >= 0)
            close(fd);
        FAIL() << "the stop request did not end the wait for a writer";
    }
    // Once the reader has finished, its error string can be read here. A requested stop must leave
    // it empty.
    reading.get();
    EXPECT_EQ(error, "");

    // Opening a pipe for writing blocks until a reader opens it, so the writer needs its own
    // thread while this one reads.
    std::thread writer([&] { qrbeam::test::write_pgm(fifo, marked_picture()); });
    auto frames = read_all(fifo, error);
    writer.join();
    EXPECT_EQ(error, "");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].pixels, marked_picture().pixels);
}

TEST_F(Recv_input, unreadable_inputs_give_one_line)
{
    // The unnamed stream is destroyed at the end of the statement, so the bytes are on file before
    // the read. The next line leaves an empty file the same way.
    std::ofstream(dir + "/junk.mp4") << "this is not a video at all";
    std::ofstream(dir + "/empty.png");
    std::string error;
    EXPECT_TRUE(read_all(dir + "/junk.mp4", error).empty());
    EXPECT_EQ(error,
              "cannot read '" + dir + "/junk.mp4': Invalid data found when processing input");
    EXPECT_TRUE(read_all(dir + "/empty.png", error).empty());
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the reason's wording open.
    EXPECT_EQ(error.rfind("cannot read '" + dir + "/empty.png': ", 0), 0u) << error;

    std::atomic<bool> stop{false};
    EXPECT_FALSE(qrbeam::receiver::read_gray_frames(
        {dir + "/no-such-camera", true, true}, [](Gray_frame&&) { return true; }, stop, error));
    EXPECT_EQ(error.rfind("cannot read '" + dir + "/no-such-camera': ", 0), 0u) << error;
}

// The bytes of a PNG chunk: length, type, data, CRC-32 of type and data.
std::string png_chunk(std::string const& type, std::string const& data)
{
    std::string body = type + data;
    // The CRC starts as all ones and is inverted at the end, as PNG requires. It leaves out the
    // length field.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : body) {
        crc ^= c;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    // PNG stores numbers with the high byte first: a length of 13 becomes the bytes 0, 0, 0, 13.
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    return be32(uint32_t(data.size())) + body + be32(crc);
}

// Inputs that FFmpeg opens but cannot turn into a single picture: each says
// so in one line instead of passing for an input without QR codes.
TEST_F(Recv_input, an_input_without_a_readable_picture_says_why)
{
    std::string const huge_header =
        png_chunk("IHDR", std::string("\0\0\x40\0\0\0\x40\0\x08\0\0\0\0", 13));
    struct Case
    {
        char const* name;
        std::string bytes;
    } const cases[] = {
        {"text.png", "hello, this is not a picture\n"},
        {"short.pgm", "P5\n100 100\n255\n" + std::string(500, '\x80')},
        {"huge.png",
         "\x89PNG\r\n\x1a\n" + huge_header + png_chunk("IDAT", "x") + png_chunk("IEND", "")},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const path = dir + "/" + c.name;
        std::ofstream(path, std::ios::binary) << c.bytes;
        std::string error;
        EXPECT_TRUE(read_all(path, error).empty());
        std::string const prefix = "cannot read '" + path + "': ";
        EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
        EXPECT_GT(error.size(), prefix.size()) << "no reason given";
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST_F(Recv_input, a_truncated_video_keeps_its_frames_and_says_so)
{
    if (!qrbeam::test::has_ffmpeg())
        GTEST_SKIP() << "ffmpeg command not installed";
    // Lossless coding of 40 frames is meant to make the file much larger than the 40000 bytes kept
    // below, so that the cut falls among the frames.
    ASSERT_TRUE(
        qrbeam::test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-frames:v",
                                  "40", "-c:v", "libx264", "-qp", "0", dir + "/whole.mkv"}));
    std::string error;
    // The full count is checked first, so a shortfall after the cut can be put down to the cut.
    ASSERT_EQ(read_all(dir + "/whole.mkv", error).size(), 40u);
    EXPECT_EQ(error, "");
    ASSERT_EQ(truncate((dir + "/whole.mkv").c_str(), 40000), 0);
    auto frames = read_all(dir + "/whole.mkv", error);
    EXPECT_GT(frames.size(), 0u);
    EXPECT_LT(frames.size(), 40u);
    // The wording differs from that of an input that gives no picture: here frames were delivered
    // and the line says that the rest is missing.
    EXPECT_EQ(error.rfind("cannot read '" + dir + "/whole.mkv' to its end: ", 0), 0u) << error;
}

} // namespace
