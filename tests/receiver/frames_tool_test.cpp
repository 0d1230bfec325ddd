// SPDX-License-Identifier: MIT
// qrbeam-frames writes images that a decoder that is not ours (zbarimg, from
// zbar-tools) reads back to frames from which the receiver rebuilds the file;
// a second pass shows new points, enough on their own to rebuild it.
#include "frame_format.h"
#include "receiver_core.h"
#include "test_support.h"

#include <cstdio>
#include <dirent.h>
#include <gtest/gtest.h>
#include <map>

namespace qrbeam {
namespace {

using test::Bytes;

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

Bytes zbarimg(std::string const& image)
{
    Bytes out;
    // QR codes only: other symbologies can find spurious barcodes inside one.
    std::string command =
        "zbarimg --raw -q -Sdisable -Sqrcode.enable -Sbinary '" + image + "' 2>/dev/null";
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.insert(out.end(), buffer, buffer + n);
        pclose(p);
    }
    return out;
}

int run(std::string const& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

Bytes rebuild(receiver::Receiver& r)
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
        auto f = frame::parse_frame(bytes.data(), bytes.size());
        EXPECT_TRUE(f) << image;
        if (f && f->kind == frame::Frame_kind::data)
            d.data[f->data.index] = bytes;
        else if (f)
            d.headers.push_back(bytes);
    }
    return d;
}

TEST(FramesTool, ImagesDecodeWithZbarimgAndRebuildTheFile)
{
    ASSERT_EQ(run("zbarimg --version"), 0) << "zbarimg (zbar-tools) is not installed";
    test::Temp_dir dir;
    Bytes file = test::random_bytes(4000, 12);
    std::string path = dir.write("tool input.bin", file);
    std::string out = dir.path + "/frames";
    ASSERT_EQ(run(std::string(QRBEAM_FRAMES_PROGRAM) + " '" + path + "' '" + out + "' -q 585"), 0);

    std::vector<std::string> images = images_in(out);
    ASSERT_GT(images.size(), 3u);
    receiver::Receiver r(receiver::Limits{});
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
    std::string tool = std::string(QRBEAM_FRAMES_PROGRAM) + " -t 0 -q 585 '" + path + "' ";
    ASSERT_EQ(run(tool + "'" + dir.path + "/one'"), 0);
    ASSERT_EQ(run(tool + "'" + dir.path + "/two' --passes 2"), 0);
    Decoded one = decode_images(dir.path + "/one"), two = decode_images(dir.path + "/two");
    ASSERT_FALSE(one.data.empty());
    EXPECT_EQ(two.data.size(), 2 * one.data.size());

    receiver::Receiver r(receiver::Limits{});
    r.accept(two.headers.back().data(), two.headers.back().size());
    for (auto const& [index, bytes] : two.data) {
        if (!one.data.count(index))
            r.accept(bytes.data(), bytes.size());
    }
    EXPECT_EQ(rebuild(r), file);
}

TEST(FramesTool, MissingFileFailsWithOneLine)
{
    test::Temp_dir dir;
    std::string command = std::string(QRBEAM_FRAMES_PROGRAM) + " '" + dir.path + "/none.bin' '" +
                          dir.path + "/out' 2>&1";
    std::string output;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            output.append(buffer, n);
        EXPECT_NE(pclose(p), 0);
    }
    EXPECT_EQ(output, "cannot read '" + dir.path + "/none.bin': No such file or directory\n");
    EXPECT_TRUE(images_in(dir.path + "/out").empty());
}

} // namespace
} // namespace qrbeam
