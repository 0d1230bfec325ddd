// SPDX-License-Identifier: MIT
// Frame_source: the shape of a pass (header phase, exactly N data-phase
// frames with header copies, then the end), the data it carries, later
// passes, stand-ins for late chunks, and its errors: unreadable files and a
// file that changes (or is longer than it says) while it is sent.
#include "common/frame_passes.h"
#include "common/random_data.h"
#include "common/temp_dir.h"
#include "erasure/erasure_code.h"
#include "framegen/frame_source.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qrbeam::framegen {
namespace {

using test::Bytes;

format::Frame parse(Bytes const& bytes)
{
    std::string why;
    auto f = format::parse_frame(bytes.data(), bytes.size(), &why);
    EXPECT_TRUE(f) << why;
    return f ? *f : format::Frame{};
}

struct Coded
{
    uint32_t index;
    Bytes payload;
};

// The coded frames the file's content must give in a pass, in send order.
std::vector<Coded> expected_frames(format::Code_layout const& layout, Bytes const& file,
                                   uint64_t pass = 0)
{
    auto encoder = erasure::make_encoder(layout, pass);
    erasure::File_reader read = [&](uint64_t offset, size_t bytes, uint8_t* dst) {
        std::memcpy(dst, file.data() + offset, bytes);
        return true;
    };
    std::vector<Coded> out;
    for (uint32_t c = 0; c < encoder->chunk_count(); c++) {
        Bytes chunk;
        encoder->encode_chunk(c, read, chunk);
        uint32_t first = encoder->chunk_first_frame(c);
        for (size_t at = 0; at < chunk.size(); at += layout.payload_bytes()) {
            uint32_t index = encoder->frame_index(uint32_t(first + at / layout.payload_bytes()));
            out.push_back(
                {index, Bytes(chunk.begin() + at, chunk.begin() + at + layout.payload_bytes())});
        }
    }
    return out;
}

// Checks a data phase against the coded frames of its pass: a header copy
// every header_copy_period frames, the coded frames in order between them.
void expect_data_phase(std::vector<Bytes> const& phase, std::vector<Coded> const& expected,
                       Bytes const& file, format::Code_layout const& layout, bool hash_known = true)
{
    size_t next = 0;
    for (size_t p = 0; p < phase.size(); p++) {
        format::Frame f = parse(phase[p]);
        if (p % header_copy_period == 0) {
            ASSERT_EQ(f.kind, format::Frame_kind::header) << "position " << p;
            EXPECT_EQ(f.header.name, "f.bin");
            EXPECT_EQ(f.header.layout, layout);
            if (hash_known || f.header.hash_known) {
                EXPECT_TRUE(f.header.hash_known);
                EXPECT_EQ(f.header.sha256, format::sha256_of(file.data(), file.size()));
            }
            continue;
        }
        ASSERT_EQ(f.kind, format::Frame_kind::data) << "position " << p;
        ASSERT_LT(next, expected.size());
        ASSERT_EQ(f.data.index, expected[next].index);
        EXPECT_EQ(f.data.payload, expected[next].payload);
        next++;
    }
    EXPECT_EQ(next, layout.coded_frames);
}

TEST(FrameSource, PassHasHeadersThenExactlyNFramesCarryingTheFile)
{
    test::Temp_dir dir;
    struct Case
    {
        size_t size;
        int capacity;
        double e;
        uint64_t block_budget;
    };
    Case const cases[] = {
        {0, 585, 0.5, 8u << 20},
        {1, 95, 0.2, 8u << 20},
        {1192 * 49, 1205, 0.5, 8u << 20}, // ends exactly on a header-copy run
        {200000, 95, 0.8, 82 * 512},      // several blocks, several chunks each
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " capacity " << c.capacity);
        Bytes file = test::random_bytes(c.size, uint32_t(c.size));
        dir.write("f.bin", file);
        Frame_source source(test::patient_options(c.block_budget));
        source.open("f.bin", dir.path, c.capacity, c.e);
        ASSERT_TRUE(test::wait_for_hash(source));
        test::Pass pass = test::run_pass(source, 3);
        ASSERT_EQ(pass.last, Pull_result::end) << pass.error;
        int n = source.data_phase_frames();
        format::Code_layout layout = source.layout();
        EXPECT_FALSE(source.is_zstd()); // random bytes do not shrink
        int copies = int(std::max<uint32_t>(1, (layout.coded_frames + 48) / 49));
        ASSERT_EQ(n, int(layout.coded_frames) + copies);

        ASSERT_EQ(pass.data_phase.size(), size_t(n));
        Bytes frame;
        EXPECT_EQ(source.next(frame, nullptr), Pull_result::end); // and it stays ended

        for (Bytes const& h : pass.header_phase)
            EXPECT_EQ(parse(h).kind, format::Frame_kind::header);
        expect_data_phase(pass.data_phase, expected_frames(layout, file), file, layout);
    }
}

// The places of a one-block file's cycle come by transfer id; a later pass
// shows other points.
TEST(FrameSource, LaterPassShowsItsOwnPoints)
{
    test::Temp_dir dir;
    Bytes file = test::random_bytes(30000, 4);
    dir.write("f.bin", file);
    framegen::Source_options options = test::patient_options();
    std::atomic<uint32_t> asked_for{0};
    options.take_places = [&](uint32_t id, uint64_t count) {
        asked_for = id;
        return 2 * count; // as if two passes had gone before
    };
    Frame_source source(options);
    source.open("f.bin", dir.path, 585, 0.5);
    ASSERT_TRUE(test::wait_for_hash(source));
    test::Pass pass = test::run_pass(source, 0);
    ASSERT_EQ(pass.last, Pull_result::end) << pass.error;
    EXPECT_EQ(asked_for.load(), source.transfer_id());
    EXPECT_EQ(source.pass(), 2u);
    expect_data_phase(pass.data_phase, expected_frames(source.layout(), file, 2), file,
                      source.layout());
}

// Holds the source's worker at a hook until the test opens it.
struct Gate
{
    std::mutex lock;
    std::condition_variable changed;
    bool held = true;

    void wait()
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return !held; });
    }
    void open()
    {
        std::lock_guard<std::mutex> hold(lock);
        held = false;
        changed.notify_all();
    }
};

// A chunk still being coded when its first frame is due: the pull gives a
// header frame instead, and the data frame follows at a later pull. The
// stand-ins are extra: the N data-phase frames are all there, in order.
// (The worker is held before its first chunk, so it has not hashed yet.)
TEST(FrameSource, StandInsForALateChunkAreExtra)
{
    test::Temp_dir dir;
    Bytes file = test::random_bytes(82 * 3000, 6);
    dir.write("f.bin", file);
    Gate gate;
    framegen::Source_options options;
    options.max_wait_ms = 0;
    options.before_chunk = [&](uint32_t chunk) {
        if (chunk == 0)
            gate.wait();
    };
    Frame_source source(options);
    source.open("f.bin", dir.path, 95, 0.5);
    source.end_header_phase();
    std::vector<Bytes> phase;
    Bytes frame;
    int stand_ins = 0;
    Pull_result r;
    while ((r = source.next(frame, nullptr)) == Pull_result::frame) {
        format::Frame f = parse(frame);
        if (source.stall_frames() > uint64_t(stand_ins)) {
            // The worker is held before chunk 0: every pull now stands in.
            EXPECT_EQ(f.kind, format::Frame_kind::header);
            if (++stand_ins == 5)
                gate.open();
            continue;
        }
        phase.push_back(frame);
        if (phase.size() > size_t(source.data_phase_frames()) + 10)
            break;
    }
    gate.open(); // never leave the worker held, whatever failed above
    EXPECT_EQ(r, Pull_result::end);
    EXPECT_GE(stand_ins, 5);
    ASSERT_EQ(phase.size(), size_t(source.data_phase_frames()));
    expect_data_phase(phase, expected_frames(source.layout(), file), file, source.layout(), false);
}

// A text file, which the rule compresses, and a source on it whose worker is
// held before its first piece of compression; `pending` is the header of the
// first frame, pulled while the worker is held.
class FrameSourceHeldCompressing : public testing::Test {
  protected:
    void SetUp() override
    {
        dir.write("f.bin", file);
        Source_options options = test::patient_options();
        options.before_compress_piece = [this] { gate.wait(); };
        source.emplace(options);
        source->open("f.bin", dir.path, 585, 0.5);
        Bytes frame;
        ASSERT_EQ(source->next(frame, nullptr), Pull_result::frame);
        pending = parse(frame).header;
    }
    // Never leave the worker held, whatever failed: the source joins it when it goes.
    void TearDown() override { gate.open(); }

    test::Temp_dir dir;
    Bytes const file = test::text_bytes(300000, 5);
    Gate gate;
    std::optional<Frame_source> source;
    format::Header pending;
};

// Header frames say the layout is pending while the worker compresses, then
// carry the zstd stream's layout, both sizes and a transfer id of their own;
// the data phase has the stream's N frames.
TEST_F(FrameSourceHeldCompressing, CompressibleFileIsSentAsAZstdStream)
{
    EXPECT_TRUE(pending.layout_pending);
    EXPECT_EQ(pending.file_bytes(), file.size());
    EXPECT_FALSE(source->is_coding_settled());
    gate.open();
    ASSERT_TRUE(test::wait_for_hash(*source));
    test::Pass pass = test::run_pass(*source, 1);
    ASSERT_EQ(pass.last, Pull_result::end) << pass.error;
    ASSERT_TRUE(source->is_zstd());
    format::Header h = parse(pass.header_phase[0]).header;
    EXPECT_TRUE(h.zstd);
    EXPECT_FALSE(h.layout_pending);
    EXPECT_EQ(h.file_bytes(), file.size());
    EXPECT_LT(h.layout.file_bytes * 2, file.size());
    EXPECT_EQ(h.layout, source->layout());
    EXPECT_EQ(h.sha256, format::sha256_of(file.data(), file.size()));
    EXPECT_NE(h.transfer_id, pending.transfer_id);
    EXPECT_EQ(pass.data_phase.size(), size_t(source->data_phase_frames()));
    EXPECT_EQ(parse(pass.data_phase[0]).header.transfer_id, h.transfer_id);
}

// The header phase ends while the worker is still compressing: the file
// goes raw, under the id its pending header frames had, and its data phase
// is the raw file's.
TEST_F(FrameSourceHeldCompressing, HeaderPhaseEndingBeforeCompressionEndsSendsRaw)
{
    source->end_header_phase();
    gate.open();
    EXPECT_FALSE(source->is_zstd());
    EXPECT_EQ(source->transfer_id(), pending.transfer_id);
    EXPECT_EQ(source->layout().file_bytes, file.size());
    test::Pass pass = test::run_pass(*source, 0);
    ASSERT_EQ(pass.last, Pull_result::end) << pass.error;
    expect_data_phase(pass.data_phase, expected_frames(source->layout(), file), file,
                      source->layout(), false);
}

// The coding a file was first sent with holds for every later pass in the
// process: whether the first pass compressed it or the header phase ended
// first and sent it raw, a later source announces that layout under that id
// from its first header frame, even when its own compression has not ended.
TEST(FrameSource, ALaterPassKeepsTheCodingTheFirstAnnounced)
{
    test::Temp_dir dir;
    Bytes const file = test::text_bytes(300000, 6);
    dir.write("f.bin", file);
    for (bool first_compressed : {true, false}) {
        SCOPED_TRACE(first_compressed ? "first pass compressed" : "first pass raw");
        std::map<uint32_t, uint64_t> codings;
        Gate gate;
        Source_options options = test::patient_options();
        options.recall_coding = [&](uint32_t raw_id) -> std::optional<uint64_t> {
            auto it = codings.find(raw_id);
            return it == codings.end() ? std::nullopt : std::optional<uint64_t>(it->second);
        };
        options.remember_coding = [&](uint32_t raw_id, uint64_t bytes) {
            codings.emplace(raw_id, bytes);
        };
        options.before_compress_piece = [&] { gate.wait(); };
        format::Code_layout layout;
        uint32_t id = 0;
        {
            Frame_source first(options);
            first.open("f.bin", dir.path, 585, 0.5);
            if (first_compressed)
                gate.open();
            else
                first.end_header_phase();
            gate.open();
            ASSERT_TRUE(test::wait_for_hash(first));
            test::Pass pass = test::run_pass(first, first_compressed ? 1 : 0);
            ASSERT_EQ(pass.last, Pull_result::end) << pass.error;
            EXPECT_EQ(first.is_zstd(), first_compressed);
            layout = first.layout();
            id = first.transfer_id();
        }
        Gate held;
        options.before_compress_piece = [&] { held.wait(); };
        Frame_source later(options);
        later.open("f.bin", dir.path, 585, 0.5);
        Bytes frame;
        ASSERT_EQ(later.next(frame, nullptr), Pull_result::frame);
        format::Header h = parse(frame).header;
        EXPECT_FALSE(h.layout_pending);
        EXPECT_EQ(h.zstd, first_compressed);
        EXPECT_EQ(h.layout, layout);
        EXPECT_EQ(h.transfer_id, id);
        held.open();
    }
}

// One owner thread calls every method, and the rule is checked: a pull from
// another thread stops the program. (No file is opened, so no worker runs
// when the death test forks.)
TEST(FrameSource_DeathTest, APullOffTheOwnerThreadStopsTheProgram)
{
#ifdef NDEBUG
    FAIL() << "assert() is compiled out of this build: configure with QRBEAM_ASSERTS on";
#else
    Frame_source source;
    EXPECT_DEATH(std::thread([&] {
                     Bytes frame;
                     source.next(frame, nullptr);
                 }).join(),
                 "Frame_source::next off its owner thread");
#endif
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
    // Many small blocks: most are read after the change.
    Frame_source source(test::patient_options(82 * 256));
    source.open("c.bin", dir.path, 95, 0.5);
    format::Code_layout layout = source.layout();
    std::map<uint32_t, Bytes> expected;
    for (Coded& c : expected_frames(layout, file))
        expected[c.index] = c.payload;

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
        format::Frame f = parse(frame);
        if (f.kind == format::Frame_kind::data) {
            ASSERT_EQ(f.data.payload, expected[f.data.index]) << "index " << f.data.index;
        }
    }
    EXPECT_EQ(r, Pull_result::error);
    EXPECT_LT(frames, source.data_phase_frames());
    EXPECT_EQ(error, "cannot send '" + path + "': it changed while being sent");
}

// A file that gives more bytes than its size says (files in /proc say 0) is
// never sent short: its hash is not published and the source ends with an
// error.
TEST(FrameSource, FileLongerThanItsSizeIsNotSentShort)
{
    if (access("/proc/cpuinfo", R_OK) != 0)
        GTEST_SKIP() << "no /proc/cpuinfo";
    Frame_source source(test::patient_options());
    source.open("/proc/cpuinfo", "", 585, 0.5);
    // The header phase lasts until the worker has looked (as a sender's
    // startup seconds do).
    Bytes frame;
    std::string error;
    Pull_result r = Pull_result::frame;
    for (int i = 0; i < 10000 && r == Pull_result::frame; i++) {
        r = source.next(frame, &error);
        if (r == Pull_result::frame) {
            EXPECT_FALSE(parse(frame).header.hash_known);
        }
        usleep(1000);
    }
    EXPECT_EQ(r, Pull_result::error);
    EXPECT_EQ(error, "cannot send '/proc/cpuinfo': it changed while being sent");
    EXPECT_FALSE(source.is_hash_known());
}

} // namespace
} // namespace qrbeam::framegen
