// SPDX-License-Identifier: MIT
// qrbeam-frames writes images that a decoder that is not ours (zbarimg, from
// zbar-tools) reads back to frames from which the receiver rebuilds the file;
// a second pass shows new points, enough on their own to rebuild it.
#include "common/child_process.h"
#include "common/gray_image.h"
#include "common/random_data.h"
#include "common/temp_dir.h"
#include "format/frame_format.h"
#include "receiver_core/receiver_core.h"

#include <algorithm>
#include <dirent.h>
#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace qrbeam {
namespace {

using test::Bytes;
using test::Gray_image;
using test::Program_run;

std::vector<std::string> images_in(std::string const& dir)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".pgm")
                out.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// QR codes only: with every symbology on, ZBar now and then also finds an
// Interleaved 2 of 5 barcode inside a QR pattern and appends its digits to
// the QR code's bytes.
Bytes zbarimg(std::string const& image)
{
    std::string const out = test::run_program({{"zbarimg", "--raw", "-q", "-Sdisable",
                                                "-Sqrcode.enable", "-Sbinary", image}})
                                .out;
    return Bytes(out.begin(), out.end());
}

bool has_zbarimg()
{
    return test::run_program({{"zbarimg", "--version"}}).status == 0;
}

// qrbeam-frames with these arguments; sanitizer builds are slow, so it gets
// two minutes.
Program_run frames_tool(std::vector<std::string> const& args)
{
    test::Launch tool{{"qrbeam-frames"}, QRBEAM_FRAMES_PROGRAM};
    tool.argv.insert(tool.argv.end(), args.begin(), args.end());
    return test::run_program(tool, 120);
}

// Bar and space widths, in narrow units, of an Interleaved 2 of 5 barcode of
// an even number of digits: start, digit pairs (bars from the first digit,
// spaces from the second), stop.
std::vector<int> interleaved_2_of_5(std::string const& digits)
{
    static char const* const patterns[] = {"nnwwn", "wnnnw", "nwnnw", "wwnnn", "nnwnw",
                                           "wnwnn", "nwwnn", "nnnww", "wnnwn", "nwnwn"};
    std::vector<int> widths = {1, 1, 1, 1};
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        char const* bars = patterns[digits[i] - '0'];
        char const* spaces = patterns[digits[i + 1] - '0'];
        for (int j = 0; j < 5; j++) {
            widths.push_back(bars[j] == 'w' ? 3 : 1);
            widths.push_back(spaces[j] == 'w' ? 3 : 1);
        }
    }
    widths.insert(widths.end(), {3, 1, 1});
    return widths;
}

// The frame scaled up 3 times, with an Interleaved 2 of 5 barcode to its right.
Gray_image frame_beside_a_barcode(Gray_image const& frame)
{
    int const scale = 3, unit = 2, margin = 20;
    std::vector<int> const widths = interleaved_2_of_5("12345678");
    int bars_px = 0;
    for (int w : widths)
        bars_px += w * unit;
    Gray_image out;
    out.width = frame.width * scale + 2 * margin + bars_px + margin;
    out.height = std::max(frame.height * scale, 120);
    out.pixels.assign(size_t(out.width) * size_t(out.height), 255);
    for (int y = 0; y < frame.height * scale; y++) {
        for (int x = 0; x < frame.width * scale; x++)
            out.pixels[size_t(y) * size_t(out.width) + size_t(x)] =
                frame.pixels[size_t(y / scale) * size_t(frame.width) + size_t(x / scale)];
    }
    int x = frame.width * scale + 2 * margin;
    bool dark = true;
    for (int w : widths) {
        for (int dx = 0; dark && dx < w * unit; dx++) {
            for (int y = 10; y < out.height - 10; y++)
                out.pixels[size_t(y) * size_t(out.width) + size_t(x + dx)] = 0;
        }
        x += w * unit;
        dark = !dark;
    }
    return out;
}

Bytes rebuild(receiver::Receiver_core& r)
{
    auto transfers = r.transfers();
    EXPECT_EQ(transfers.size(), 1u);
    Bytes rebuilt;
    std::string error;
    bool ok = !transfers.empty() && r.rebuild(
                                        transfers[0].transfer_id,
                                        [&](uint8_t const* p, size_t n) {
                                            rebuilt.insert(rebuilt.end(), p, p + n);
                                            return true;
                                        },
                                        &error);
    EXPECT_TRUE(ok) << error;
    return rebuilt;
}

// The images of qrbeam-frames' passes, decoded by zbarimg: data frames by
// index, and every header frame.
struct Decoded
{
    std::map<uint32_t, Bytes> data;
    std::vector<Bytes> headers;
};

Decoded decode_images(std::string const& dir)
{
    Decoded d;
    for (std::string const& image : images_in(dir)) {
        Bytes bytes = zbarimg(image);
        auto f = format::parse_frame(bytes.data(), bytes.size());
        EXPECT_TRUE(f) << image;
        if (f && f->kind == format::Frame_kind::data)
            d.data[f->data.index] = bytes;
        else if (f)
            d.headers.push_back(bytes);
    }
    return d;
}

TEST(FramesTool, ImagesDecodeWithZbarimgAndRebuildTheFile)
{
    ASSERT_TRUE(has_zbarimg()) << "zbarimg (zbar-tools) is not installed";
    test::Temp_dir dir;
    Bytes file = test::random_bytes(4000, 12);
    std::string path = dir.write("tool input.bin", file);
    std::string out = dir.path + "/frames";
    Program_run run = frames_tool({path, out, "-q", "585"});
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<std::string> images = images_in(out);
    ASSERT_GT(images.size(), 3u);
    receiver::Receiver_core r(receiver::Limits{});
    for (std::string const& image : images) {
        Bytes bytes = zbarimg(image);
        ASSERT_FALSE(bytes.empty()) << image;
        EXPECT_NE(r.accept(bytes.data(), bytes.size()), receiver::Accept_result::malformed)
            << image << ": " << r.last_reason();
    }
    ASSERT_EQ(r.transfers().size(), 1u);
    EXPECT_EQ(r.transfers()[0].name, "tool input.bin");
    EXPECT_EQ(rebuild(r), file);
}

TEST(FramesTool, SecondPassShowsNewPointsThatRebuildOnTheirOwn)
{
    test::Temp_dir dir;
    Bytes file = test::random_bytes(6000, 13);
    std::string path = dir.write("passes.bin", file);
    // The default startup (header frames over half a second) gives the
    // library time to hash the file, as the sender's does.
    Program_run run = frames_tool({"-q", "585", path, dir.path + "/one"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = frames_tool({"-q", "585", path, dir.path + "/two", "--passes", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    Decoded one = decode_images(dir.path + "/one"), two = decode_images(dir.path + "/two");
    ASSERT_FALSE(one.data.empty());
    EXPECT_EQ(two.data.size(), 2 * one.data.size());

    receiver::Receiver_core r(receiver::Limits{});
    for (Bytes const& header : two.headers)
        r.accept(header.data(), header.size());
    for (auto const& [index, bytes] : two.data) {
        if (!one.data.count(index))
            r.accept(bytes.data(), bytes.size());
    }
    EXPECT_EQ(rebuild(r), file);
}

// With --wait_coding the header phase lasts until the library has settled
// the coding: a large compressible file goes compressed even with no startup
// to compress it in, however busy the machine.
TEST(FramesTool, WaitCodingSendsACompressibleFileCompressed)
{
    test::Temp_dir dir;
    std::string text;
    for (int i = 0; text.size() < (600u << 10); i++)
        text += "line " + std::to_string(i) + " of a text that compresses well\n";
    std::string path = dir.write("text.txt", Bytes(text.begin(), text.end()));
    Program_run run =
        frames_tool({"-q", "585", "-t", "0", "-H", "1", "-w", path, dir.path + "/frames"});
    ASSERT_EQ(run.status, 0) << run.err;
    Decoded d = decode_images(dir.path + "/frames");
    size_t raw_frames = text.size() / 585;
    EXPECT_LT(d.data.size(), raw_frames / 4) << d.headers.size() << " header frames";
}

// The digits of another symbology in the picture never reach the frame bytes
// (ZBar reads this barcode when every symbology is on).
TEST(FramesTool, ZbarimgReadsOnlyTheQrCode)
{
    ASSERT_TRUE(has_zbarimg()) << "zbarimg (zbar-tools) is not installed";
    test::Temp_dir dir;
    std::string path = dir.write("beside.bin", test::random_bytes(1000, 5));
    std::string out = dir.path + "/frames";
    Program_run run = frames_tool({path, out, "-q", "585"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> images = images_in(out);
    ASSERT_FALSE(images.empty());
    for (std::string const& image : {images.front(), images.back()}) {
        SCOPED_TRACE(image);
        Bytes alone = zbarimg(image);
        ASSERT_FALSE(alone.empty());
        Gray_image frame = test::read_pgm(image);
        ASSERT_FALSE(frame.pixels.empty());
        std::string combined = dir.path + "/combined.pgm";
        test::write_pgm(combined, frame_beside_a_barcode(frame));
        EXPECT_EQ(zbarimg(combined), alone);
    }
}

TEST(FramesTool, MissingFileFailsWithOneLine)
{
    test::Temp_dir dir;
    Program_run run = frames_tool({dir.path + "/none.bin", dir.path + "/out"});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out + run.err,
              "cannot read '" + dir.path + "/none.bin': No such file or directory\n");
    EXPECT_TRUE(images_in(dir.path + "/out").empty());
}

} // namespace
} // namespace qrbeam
