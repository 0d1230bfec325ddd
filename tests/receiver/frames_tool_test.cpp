// SPDX-License-Identifier: MIT
// qrbeam-frames writes images that a decoder that is not ours (zbarimg, from
// zbar-tools) reads back to frames from which the receiver rebuilds the file.
#include "receiver_core.h"
#include "test_support.h"

#include <cstdio>
#include <dirent.h>
#include <gtest/gtest.h>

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
    std::string command = "zbarimg --raw -q -Sbinary '" + image + "' 2>/dev/null";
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
    auto transfers = r.transfers();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].name, "tool input.bin");
    Bytes rebuilt;
    std::string error;
    EXPECT_TRUE(r.rebuild(
        transfers[0].transfer_id,
        [&](uint8_t const* p, size_t n) {
            rebuilt.insert(rebuilt.end(), p, p + n);
            return true;
        },
        &error))
        << error;
    EXPECT_EQ(rebuilt, file);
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
