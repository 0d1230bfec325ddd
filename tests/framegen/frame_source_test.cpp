// SPDX-License-Identifier: MIT
// Frame_source: the shape of a pass (header phase, exactly N data-phase
// frames with header copies, then the end), the data it carries, and its
// errors: unreadable files and a file that changes while it is sent.
#include "erasure_code.h"
#include "frame_source.h"
#include "test_support.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace qrbeam::framegen {
namespace {

using test::Bytes;

frame::Frame parse(Bytes const& bytes)
{
    std::string why;
    auto f = frame::parse_frame(bytes.data(), bytes.size(), &why);
    EXPECT_TRUE(f) << why;
    return f ? *f : frame::Frame{};
}

// The coded payloads the file's content must give, in send order.
std::vector<Bytes> expected_payloads(frame::Code_layout const& layout, Bytes const& file)
{
    auto encoder = frame::make_encoder(layout);
    frame::File_reader read = [&](uint64_t offset, size_t bytes, uint8_t* dst) {
        std::memcpy(dst, file.data() + offset, bytes);
        return true;
    };
    std::vector<Bytes> out;
    for (uint32_t g = 0; g < encoder->group_count(); g++) {
        Bytes group;
        encoder->encode_group(g, read, group);
        for (size_t at = 0; at < group.size(); at += layout.payload_bytes())
            out.emplace_back(group.begin() + at, group.begin() + at + layout.payload_bytes());
    }
    return out;
}

TEST(FrameSource, PassHasHeadersThenExactlyNFramesCarryingTheFile)
{
    test::Temp_dir dir;
    struct Case
    {
        size_t size;
        int capacity;
        double e;
        uint64_t group_budget;
    };
    Case const cases[] = {
        {0, 585, 0.5, 8u << 20},
        {1, 95, 0.2, 8u << 20},
        {1192 * 49, 1205, 0.5, 8u << 20}, // ends exactly on a header-copy run
        {200000, 95, 0.8, 100000},        // several groups
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " capacity " << c.capacity);
        Bytes file = test::random_bytes(c.size, uint32_t(c.size));
        dir.write("f.bin", file);
        Frame_source source(test::patient_options(c.group_budget));
        source.open("f.bin", dir.path, c.capacity, c.e);
        int n = source.data_phase_frames();
        frame::Code_layout layout = source.layout();
        int copies = int(std::max<uint32_t>(1, (layout.coded_frames + 48) / 49));
        ASSERT_EQ(n, int(layout.coded_frames) + copies);

        ASSERT_TRUE(test::wait_for_hash(source));
        test::Pass pass = test::run_pass(source, 3);
        ASSERT_EQ(pass.last, Pull_result::end) << pass.error;
        ASSERT_EQ(pass.data_phase.size(), size_t(n));
        Bytes frame;
        EXPECT_EQ(source.next(frame, nullptr), Pull_result::end); // and it stays ended

        for (Bytes const& h : pass.header_phase)
            EXPECT_EQ(parse(h).kind, frame::Frame_kind::header);
        std::vector<Bytes> expected = expected_payloads(layout, file);
        uint32_t next_index = 0;
        for (int p = 0; p < n; p++) {
            frame::Frame f = parse(pass.data_phase[p]);
            if (p % header_copy_period == 0) {
                ASSERT_EQ(f.kind, frame::Frame_kind::header) << "position " << p;
                EXPECT_EQ(f.header.name, "f.bin");
                EXPECT_EQ(f.header.layout, layout);
                EXPECT_TRUE(f.header.hash_known);
                EXPECT_EQ(f.header.sha256, frame::sha256_of(file.data(), file.size()));
                continue;
            }
            ASSERT_EQ(f.kind, frame::Frame_kind::data) << "position " << p;
            ASSERT_EQ(f.data.index, next_index);
            EXPECT_EQ(f.data.payload, expected[next_index]);
            next_index++;
        }
        EXPECT_EQ(next_index, layout.coded_frames);
    }
}

TEST(FrameSource, SameFileAndSettingsGiveTheSameTransfer)
{
    test::Temp_dir dir;
    dir.write("a.bin", test::random_bytes(5000, 1));
    auto id = [&](int capacity, double e) {
        Frame_source s;
        s.open("a.bin", dir.path, capacity, e);
        return s.transfer_id();
    };
    EXPECT_EQ(id(585, 0.5), id(585, 0.5));
    EXPECT_NE(id(585, 0.5), id(585, 0.2));
    EXPECT_NE(id(585, 0.5), id(1205, 0.5));
}

TEST(FrameSource, FilesThatCannotBeSentEndWithOneLine)
{
    test::Temp_dir dir;
    mkdir((dir.path + "/sub").c_str(), 0755);
    mkfifo((dir.path + "/pipe").c_str(), 0644);
    struct Case
    {
        char const* name;
        std::string message;
    };
    Case const cases[] = {
        {"missing.bin", "cannot read '" + dir.path + "/missing.bin': No such file or directory"},
        {"sub", "cannot read '" + dir.path + "/sub': Is a directory"},
        {"pipe", "cannot send '" + dir.path + "/pipe': not a regular file"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Frame_source source;
        source.open(c.name, dir.path, 585, 0.5);
        EXPECT_EQ(source.data_phase_frames(), 0);
        Bytes frame;
        std::string error;
        EXPECT_EQ(source.next(frame, &error), Pull_result::error);
        EXPECT_EQ(error, c.message);
    }
}

TEST(FrameSource, UnreadableFileEndsAtAPull)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    test::Temp_dir dir;
    std::string path = dir.write("locked.bin", test::random_bytes(100, 1));
    chmod(path.c_str(), 0);
    Frame_source source(test::patient_options());
    source.open("locked.bin", dir.path, 585, 0.5);
    test::Pass pass = test::run_pass(source, 1000);
    EXPECT_EQ(pass.last, Pull_result::error);
    EXPECT_EQ(pass.error, "cannot read '" + path + "': Permission denied");
}

// Whatever the moment of the change, the source ends with an error before
// its end, and every data frame it gave before that carries the old content.
TEST(FrameSource, FileChangedWhileSentEndsWithoutWrongFrames)
{
    test::Temp_dir dir;
    Bytes file = test::random_bytes(300000, 3);
    std::string path = dir.write("c.bin", file);
    // Many small groups: most are read after the change.
    Frame_source source(test::patient_options(40000));
    source.open("c.bin", dir.path, 95, 0.5);
    frame::Code_layout layout = source.layout();
    std::vector<Bytes> expected = expected_payloads(layout, file);

    Bytes frame;
    source.end_header_phase();
    ASSERT_EQ(source.next(frame, nullptr), Pull_result::frame);
    // Rewrite the tail, with a modification time clearly different.
    {
        int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        Bytes junk(1000, 0xEE);
        ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 290000), ssize_t(junk.size()));
        struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
        futimens(fd, times);
        ::close(fd);
    }
    std::string error;
    Pull_result r;
    int frames = 0;
    while ((r = source.next(frame, &error)) == Pull_result::frame) {
        frames++;
        frame::Frame f = parse(frame);
        if (f.kind == frame::Frame_kind::data) {
            ASSERT_EQ(f.data.payload, expected[f.data.index]) << "index " << f.data.index;
        }
    }
    EXPECT_EQ(r, Pull_result::error);
    EXPECT_LT(frames, source.data_phase_frames());
    EXPECT_EQ(error, "cannot send '" + path + "': it changed while being sent");
}

} // namespace
} // namespace qrbeam::framegen
