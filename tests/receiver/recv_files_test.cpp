// SPDX-License-Identifier: MIT
// From frames to files: real frame sequences (from the frame library's own
// source, no QR images) fed to File_receiver; files appear once, under safe
// names, never over an existing file without --force, and the exit status
// and final lines tell what is missing. Zstd transfers made by hand: a
// damaged stream or a bomb is refused with one line, nothing written.
#include "common/frame_passes.h"
#include "common/random_data.h"
#include "common/temp_dir.h"
#include "erasure/erasure_code.h"
#include "format/frame_format.h"
#include "receiver/recv_files.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <zstd.h>

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

class Recv_files : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir = tmp.path;
        ASSERT_EQ(mkdir((dir + "/in").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir + "/out").c_str(), 0755), 0);
        options.output_dir = dir + "/out";
        log = std::tmpfile();
    }
    void TearDown() override { std::fclose(log); }

    std::string make_file(std::string const& name, std::size_t bytes, unsigned seed)
    {
        qrbeam::test::Bytes const content = qrbeam::test::random_bytes(bytes, seed);
        tmp.write("in/" + name, content);
        return std::string(content.begin(), content.end());
    }

    // One pass of the sender over in/name, with the frame library's own
    // options: a header frame that carries the SHA-256, then every data-phase
    // frame.
    Frames frames_of(std::string const& name, int capacity, double error_fraction)
    {
        return qrbeam::test::sender_pass(dir + "/in", name, capacity, error_fraction, {});
    }

    // A transfer whose coded stream is `stream`, announced as a zstd frame of
    // `original_bytes` bytes whose SHA-256 is that of `content`: a header
    // frame, then every coded frame of one pass.
    static Frames zstd_transfer(std::vector<uint8_t> const& stream, uint64_t original_bytes,
                                std::string const& content)
    {
        namespace format = qrbeam::format;
        namespace erasure = qrbeam::erasure;
        format::Header h;
        h.transfer_id = 0x2a2a0000u + uint32_t(stream.size());
        h.layout = *format::plan_layout(stream.size(), 585, 0.5, format::default_block_budget_bytes,
                                        nullptr);
        h.zstd = true;
        h.original_bytes = original_bytes;
        h.hash_known = true;
        h.sha256 =
            format::sha256_of(reinterpret_cast<uint8_t const*>(content.data()), content.size());
        h.name = "z.txt";
        Frames out{format::build_header_frame(h)};
        auto encoder = erasure::make_encoder(h.layout);
        erasure::File_reader read = [&](uint64_t offset, size_t bytes, uint8_t* dst) {
            std::copy(stream.begin() + long(offset), stream.begin() + long(offset + bytes), dst);
            return true;
        };
        uint32_t p = h.layout.payload_bytes();
        std::vector<uint8_t> chunk;
        for (uint32_t c = 0; c < encoder->chunk_count(); c++) {
            EXPECT_TRUE(encoder->encode_chunk(c, read, chunk));
            for (size_t at = 0; at < chunk.size(); at += p) {
                uint32_t position = encoder->chunk_first_frame(c) + uint32_t(at / p);
                out.emplace_back();
                format::build_data_frame(h.transfer_id, encoder->frame_index(position),
                                         chunk.data() + at, p, out.back());
            }
        }
        return out;
    }

    static std::vector<uint8_t> zstd_of(std::string const& content)
    {
        std::vector<uint8_t> out(ZSTD_compressBound(content.size()));
        out.resize(ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3));
        return out;
    }

    std::string read_out(std::string const& name)
    {
        return qrbeam::test::read_file(dir + "/out/" + name);
    }

    bool exists_out(std::string const& name)
    {
        struct stat st
        {
        };
        return stat((dir + "/out/" + name).c_str(), &st) == 0;
    }

    std::string printed()
    {
        std::fflush(log);
        std::rewind(log);
        std::string text;
        char buf[512];
        while (std::fgets(buf, sizeof buf, log))
            text += buf;
        return text;
    }

    // Feeds every frame, then waits for the decodes they made ready.
    static void feed(qrbeam::receiver::File_receiver& r, Frames const& frames)
    {
        for (auto const& f : frames)
            r.take_payload(f.data(), f.size());
        settle(r);
    }

    static void settle(qrbeam::receiver::File_receiver& r)
    {
        std::atomic<bool> const never{false};
        r.finish_decodes(never);
    }

    qrbeam::test::Temp_dir tmp;
    std::string dir;
    qrbeam::receiver::Recv_options options;
    std::FILE* log = nullptr;
};

TEST_F(Recv_files, interleaved_transfers_are_written_once_each)
{
    std::string a = make_file("a.bin", 30000, 1), b = make_file("b.bin", 0, 2);
    Frames fa = frames_of("a.bin", 585, 0.5), fb = frames_of("b.bin", 95, 0.5);
    qrbeam::receiver::Progress_printer printer(log, false, false);
    qrbeam::receiver::File_receiver receiver(options, printer);
    for (std::size_t i = 0; i < std::max(fa.size(), fb.size()); ++i) {
        if (i < fa.size())
            receiver.take_payload(fa[i].data(), fa[i].size());
        if (i < fb.size())
            receiver.take_payload(fb[i].data(), fb[i].size());
    }
    settle(receiver);
    EXPECT_TRUE(receiver.is_everything_written());
    // A looping sender shows both again: nothing more is written.
    feed(receiver, fa);
    feed(receiver, fb);
    EXPECT_EQ(receiver.finish(), 0);
    EXPECT_EQ(read_out("a.bin"), a);
    EXPECT_EQ(read_out("b.bin"), b);
    EXPECT_FALSE(exists_out("a-1.bin"));
    EXPECT_FALSE(exists_out("b-1.bin"));
    EXPECT_EQ(receiver.views().size(), 2u);
    std::string text = printed();
    EXPECT_NE(text.find("wrote '" + dir + "/out/a.bin': 30000 bytes, SHA-256 verified\n"),
              std::string::npos)
        << text;
}

// A decode runner held inside each job until the test opens it. Its waits
// have deadlines only so that a receiver that waits for its decodes fails
// the test's checks instead of hanging.
struct Held_runner
{
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;    // the test let the jobs go
    int jobs_entered = 0; // jobs that reached the runner

    qrbeam::receiver::Decode_thread::Runner runner()
    {
        return [this](qrbeam::erasure::Decode_job& job) {
            std::unique_lock<std::mutex> hold(lock);
            jobs_entered++;
            changed.notify_all();
            changed.wait_for(hold, std::chrono::seconds(60), [&] { return open; });
            return qrbeam::erasure::run_decode_job(job);
        };
    }

    bool wait_for_a_job()
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(60), [&] { return jobs_entered > 0; });
    }

    void let_go()
    {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        changed.notify_all();
    }
};

// A block's decoding never holds up the frames: while the decode thread is
// held inside a job, the frames of another file are taken and counted at
// once; once it is let go, both files are written.
TEST_F(Recv_files, frames_are_taken_while_a_block_decodes)
{
    std::string a = make_file("a.bin", 30000, 1), b = make_file("b.bin", 20000, 3);
    Frames fa = frames_of("a.bin", 585, 0.5), fb = frames_of("b.bin", 585, 0.5);
    Held_runner held;
    qrbeam::receiver::Progress_printer printer(log, false, false);
    qrbeam::receiver::File_receiver receiver(options, printer, held.runner());
    for (auto const& f : fa)
        ASSERT_TRUE(receiver.take_payload(f.data(), f.size()));
    ASSERT_TRUE(held.wait_for_a_job());
    for (auto const& f : fb)
        ASSERT_TRUE(receiver.take_payload(f.data(), f.size()));
    receiver.collect_decodes();
    std::vector<qrbeam::receiver::Transfer_view> views = receiver.views();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].frames_needed, 0u);
    EXPECT_FALSE(views[0].complete) << "a.bin decoded while its job was held";
    EXPECT_EQ(views[1].name, "b.bin");
    EXPECT_EQ(views[1].frames_needed, 0u) << "b.bin's frames were not all counted";
    EXPECT_TRUE(receiver.is_decoding());
    EXPECT_FALSE(exists_out("a.bin"));
    held.let_go();
    settle(receiver);
    EXPECT_FALSE(receiver.is_decoding());
    EXPECT_TRUE(receiver.is_everything_written());
    EXPECT_EQ(read_out("a.bin"), a);
    EXPECT_EQ(read_out("b.bin"), b);
    EXPECT_EQ(receiver.finish(), 0);
}

// Stopping waits for no decode but the one in hand: the others are dropped
// and their files end incomplete, with a line that says why.
TEST_F(Recv_files, stopping_drops_the_decodes_not_started)
{
    make_file("a.bin", 30000, 1);
    make_file("b.bin", 20000, 3);
    Frames fa = frames_of("a.bin", 585, 0.5), fb = frames_of("b.bin", 585, 0.5);
    Held_runner held;
    qrbeam::receiver::Progress_printer printer(log, false, false);
    {
        qrbeam::receiver::File_receiver receiver(options, printer, held.runner());
        for (Frames const* frames : {&fa, &fb})
            for (auto const& f : *frames)
                receiver.take_payload(f.data(), f.size());
        ASSERT_TRUE(held.wait_for_a_job());
        std::atomic<bool> const stop{true};
        receiver.finish_decodes(stop);
        EXPECT_FALSE(held.open);
        held.let_go();
        EXPECT_EQ(receiver.finish(), 1);
    }
    EXPECT_EQ(held.jobs_entered, 1) << "a decode not started was run";
    EXPECT_FALSE(exists_out("b.bin"));
    std::string text = printed();
    EXPECT_NE(text.find("incomplete 'b.bin': every frame is here, but not every block was "
                        "decoded (stopped, or no memory left to decode)\n"),
              std::string::npos)
        << text;
}

TEST_F(Recv_files, existing_files_get_a_numbered_name_unless_forced)
{
    std::string a = make_file("a.bin", 2000, 3);
    Frames fa = frames_of("a.bin", 585, 0.5);
    std::ofstream(dir + "/out/a.bin") << "older";
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "no --force");
        options.force = force;
        qrbeam::receiver::Progress_printer printer(log, false, true);
        qrbeam::receiver::File_receiver receiver(options, printer);
        feed(receiver, fa);
        EXPECT_EQ(receiver.finish(), 0);
    }
    EXPECT_EQ(read_out("a-1.bin"), a);
    EXPECT_EQ(read_out("a.bin"), a);
    EXPECT_FALSE(exists_out("a-2.bin"));
    EXPECT_NE(printed().find("a-1.bin': 2000 bytes, SHA-256 verified ('a.bin' exists)"),
              std::string::npos);
}

TEST_F(Recv_files, missing_frames_and_refused_sizes_fail_with_a_reason)
{
    make_file("part.bin", 3000, 4);
    make_file("huge.bin", 5000, 5);
    Frames part = frames_of("part.bin", 585, 0.2);
    Frames huge = frames_of("huge.bin", 585, 0.5);
    part.resize(part.size() / 2);
    options.max_size_bytes = 4096;
    qrbeam::receiver::Progress_printer printer(log, false, true);
    qrbeam::receiver::File_receiver receiver(options, printer);
    feed(receiver, part);
    feed(receiver, huge);
    EXPECT_EQ(receiver.finish(), 1);
    EXPECT_FALSE(exists_out("part.bin"));
    EXPECT_FALSE(exists_out("huge.bin"));
    std::string text = printed();
    EXPECT_NE(text.find("incomplete 'part.bin': needs "), std::string::npos) << text;
    EXPECT_NE(text.find("frame refused: "), std::string::npos) << text;
    EXPECT_EQ(text.find("part.bin': needs 0"), std::string::npos) << text;
}

TEST_F(Recv_files, a_transfer_refused_after_its_data_frames_fails_the_run)
{
    make_file("ok.bin", 1000, 6);
    make_file("huge.bin", 5000, 7);
    Frames ok = frames_of("ok.bin", 585, 0.5);
    Frames huge = frames_of("huge.bin", 585, 0.5);
    options.max_size_bytes = 4096;
    qrbeam::receiver::Progress_printer printer(log, false, true);
    qrbeam::receiver::File_receiver receiver(options, printer);
    receiver.take_payload(huge[2].data(), huge[2].size()); // a data frame first
    receiver.take_payload(huge[0].data(), huge[0].size()); // then its header
    feed(receiver, ok);
    EXPECT_EQ(receiver.finish(), 1);
    EXPECT_EQ(read_out("ok.bin").size(), 1000u);
    EXPECT_NE(printed().find(": its header was refused: transfer "), std::string::npos)
        << printed();
    EXPECT_NE(printed().find(" announces 5000 bytes, above the limit of 4096\n"), std::string::npos)
        << printed();
}

// A header refused for a layout or a version this receiver does not know, or
// for its size, says why once per transfer, and the transfer's last line
// says so instead of "no header seen".
TEST_F(Recv_files, a_refused_header_says_why_once)
{
    make_file("h.bin", 5000, 10);
    Frames pass = frames_of("h.bin", 585, 0.5);
    auto header = qrbeam::format::parse_frame(pass[0].data(), pass[0].size());
    ASSERT_TRUE(header);
    char id[16];
    std::snprintf(id, sizeof id, "%08x", header->header.transfer_id);

    std::vector<uint8_t> bad_layout;
    {
        qrbeam::format::Header h = header->header;
        h.layout.coded_frames += 1;
        bad_layout = qrbeam::format::build_header_frame(h);
    }
    std::vector<uint8_t> new_version = pass[0];
    new_version[0] = 0x41; // a version after this one
    uint32_t crc = qrbeam::format::crc32c(new_version.data(), new_version.size() - 4);
    for (int i = 0; i < 4; ++i)
        new_version[new_version.size() - 4 + std::size_t(i)] = uint8_t(crc >> (8 * i));
    struct Case
    {
        char const* what;
        std::vector<uint8_t> header;
        uint64_t max_size;
        std::string reason;
    } const cases[] = {
        {"bad layout", bad_layout, 1 << 20, "frame count "},
        {"unknown version", new_version, 1 << 20, "frame of format version 4"},
        {"too large", pass[0], 4096, "announces 5000 bytes, above the limit of 4096"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* old_log = log;
        log = std::tmpfile();
        options.max_size_bytes = c.max_size;
        qrbeam::receiver::Progress_printer printer(log, false, true);
        qrbeam::receiver::File_receiver receiver(options, printer);
        for (int i = 0; i < 3; ++i)
            receiver.take_payload(c.header.data(), c.header.size());
        for (std::size_t i = 1; i < pass.size(); ++i) {
            auto parsed = qrbeam::format::parse_frame(pass[i].data(), pass[i].size());
            if (parsed && parsed->kind == qrbeam::format::Frame_kind::data)
                receiver.take_payload(pass[i].data(), pass[i].size());
        }
        EXPECT_EQ(receiver.finish(), 1);
        std::string text = printed();
        std::string line = "header refused: transfer " + std::string(id);
        EXPECT_NE(text.find(line), std::string::npos) << text;
        EXPECT_EQ(text.find(line), text.rfind(line)) << "reported more than once:\n" << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_NE(text.find("incomplete transfer " + std::string(id) + ": its header was refused"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("no header seen"), std::string::npos) << text;
        std::fclose(log);
        log = old_log;
    }
}

// A looping sender of many files filmed in part: sixteen transfers of which
// only a header frame was seen (its slices hold part of one point) do not
// lock out the next file, which is written; the one that gave way says so,
// then and at the end.
TEST_F(Recv_files, stale_transfers_give_way_to_a_new_file)
{
    qrbeam::receiver::Progress_printer printer(log, false, false);
    qrbeam::receiver::File_receiver receiver(options, printer);
    for (int i = 0; i < 16; ++i) {
        std::string name = "f" + std::to_string(i) + ".bin";
        make_file(name, 1000, 100 + unsigned(i));
        Frames f = frames_of(name, 585, 0.5);
        receiver.take_payload(f[0].data(), f[0].size()); // its header only
    }
    std::string last = make_file("last.bin", 5000, 99);
    feed(receiver, frames_of("last.bin", 585, 0.5));
    EXPECT_EQ(read_out("last.bin"), last);
    EXPECT_EQ(receiver.finish(), 1);
    std::string text = printed();
    EXPECT_NE(text.find("dropped 'f0.bin' to make room for newer transfers (1 frames seen of 4)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("incomplete 'f0.bin': dropped to make room for newer transfers (1 "
                        "frames seen of 4)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("incomplete 'f1.bin': needs 2 more frames"), std::string::npos) << text;
    EXPECT_EQ(text.find("already tracking"), std::string::npos) << text;
}

// A frame that passes its CRC but is wrong (a decoder's misread) spoils the
// first rebuild; the transfer is not given up: its frames are discarded and
// the next pass of a looping sender writes the file.
TEST_F(Recv_files, a_file_failing_its_sha256_is_rebuilt_from_the_next_pass)
{
    std::string content = make_file("twice.bin", 4000, 8);
    Frames pass = frames_of("twice.bin", 585, 0.5);
    Frames spoilt = pass;
    bool done = false;
    for (auto& f : spoilt) {
        auto parsed = qrbeam::format::parse_frame(f.data(), f.size());
        ASSERT_TRUE(parsed);
        if (done || parsed->kind != qrbeam::format::Frame_kind::data || parsed->data.index != 0)
            continue;
        std::vector<uint8_t>& payload = parsed->data.payload;
        payload[7] ^= 0x20;
        qrbeam::format::build_data_frame(parsed->data.transfer_id, 0, payload.data(),
                                         payload.size(), f);
        done = true;
    }
    ASSERT_TRUE(done);
    qrbeam::receiver::Progress_printer printer(log, false, true);
    qrbeam::receiver::File_receiver receiver(options, printer);
    feed(receiver, spoilt);
    EXPECT_FALSE(exists_out("twice.bin"));
    EXPECT_FALSE(receiver.is_everything_written());
    std::string text = printed();
    EXPECT_NE(text.find("cannot rebuild 'twice.bin' (transfer "), std::string::npos) << text;
    EXPECT_NE(text.find("content does not match its SHA-256; its frames are discarded, the "
                        "frames that follow rebuild it\n"),
              std::string::npos)
        << text;

    feed(receiver, pass);
    EXPECT_TRUE(receiver.is_everything_written());
    EXPECT_EQ(receiver.finish(), 0);
    EXPECT_EQ(read_out("twice.bin"), content);
}

// A file that fails its SHA-256 and is not seen again is reported so.
TEST_F(Recv_files, a_file_failing_its_sha256_and_not_seen_again_fails_the_run)
{
    make_file("once.bin", 1000, 9); // 2 data frames, 2 parity frames
    Frames pass;
    for (auto& f : frames_of("once.bin", 585, 0.5)) {
        auto parsed = qrbeam::format::parse_frame(f.data(), f.size());
        ASSERT_TRUE(parsed);
        if (parsed->kind == qrbeam::format::Frame_kind::header) {
            pass.push_back(f);
        } else if (parsed->data.index < 2) {
            // Every column spoilt: the header frames' slices hold some groups.
            std::vector<uint8_t>& payload = parsed->data.payload;
            for (uint8_t& b : payload)
                b ^= 1;
            qrbeam::format::build_data_frame(parsed->data.transfer_id, parsed->data.index,
                                             payload.data(), payload.size(), f);
            pass.push_back(f);
        }
    }
    qrbeam::receiver::Progress_printer printer(log, false, true);
    qrbeam::receiver::File_receiver receiver(options, printer);
    feed(receiver, pass);
    EXPECT_EQ(receiver.finish(), 1);
    EXPECT_FALSE(exists_out("once.bin"));
    EXPECT_NE(printed().find("incomplete 'once.bin' (transfer "), std::string::npos) << printed();
    EXPECT_NE(printed().find("): content does not match its SHA-256; its frames were discarded\n"),
              std::string::npos)
        << printed();
}

TEST_F(Recv_files, broken_zstd_streams_and_bombs_are_refused_and_nothing_is_written)
{
    std::string text;
    for (int i = 0; text.size() < 200000; i++)
        text += "line " + std::to_string(i % 977) + " of a log that repeats itself\n";
    std::vector<uint8_t> good = zstd_of(text);
    std::vector<uint8_t> truncated(good.begin(), good.end() - 20);
    std::vector<uint8_t> bad_magic = good;
    bad_magic[0] ^= 0x01;
    std::vector<uint8_t> trailing = good;
    trailing.insert(trailing.end(), good.begin(), good.begin() + 16);
    std::string zeros(4u << 20, '\0');
    std::vector<uint8_t> bomb = zstd_of(zeros);
    struct Case
    {
        char const* what;
        std::vector<uint8_t> stream;
        uint64_t original_bytes;
        std::string content;
        std::string line;
    };
    Case const cases[] = {
        {"sound stream", good, text.size(), text, "wrote '" + dir + "/out/z.txt': 200"},
        {"truncated", truncated, text.size(), text, "zstd stream: ends early, after "},
        {"not a zstd frame", bad_magic, text.size(), text, "zstd stream: Unknown frame descriptor"},
        {"data after the frame", trailing, text.size(), text,
         "zstd stream: data after the end of its frame"},
        {"bomb", bomb, 100000, zeros.substr(0, 100000),
         "zstd stream: gives more than the 100000 bytes announced"},
        {"announced size", good, text.size() + 1, text + "x",
         "zstd stream: gives " + std::to_string(text.size()) + " bytes, not the " +
             std::to_string(text.size() + 1) + " announced"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir + "/out");
        mkdir((dir + "/out").c_str(), 0755);
        std::FILE* lines = std::tmpfile();
        qrbeam::receiver::Progress_printer printer(lines, false, true);
        qrbeam::receiver::File_receiver receiver(options, printer);
        feed(receiver, zstd_transfer(c.stream, c.original_bytes, c.content));
        bool written = c.line.rfind("wrote", 0) == 0;
        EXPECT_EQ(receiver.finish(), written ? 0 : 1);
        std::fflush(lines);
        std::rewind(lines);
        char first[512] = "", last[512] = "";
        EXPECT_TRUE(std::fgets(first, sizeof first, lines));
        std::string expected_start = written ? c.line : "cannot rebuild 'z.txt' (transfer ";
        EXPECT_EQ(std::string(first).rfind(expected_start, 0), 0u) << first;
        EXPECT_NE(std::string(first).find(c.line), std::string::npos) << first;
        if (!written) {
            // The final line gives the same cause.
            EXPECT_TRUE(std::fgets(last, sizeof last, lines));
            EXPECT_EQ(std::string(last).rfind("incomplete 'z.txt' (transfer ", 0), 0u) << last;
            std::string const final_line = last, tail = "; its frames were discarded\n";
            EXPECT_NE(final_line.find(c.line), std::string::npos) << final_line;
            EXPECT_EQ(final_line.find("SHA-256"), std::string::npos) << final_line;
            EXPECT_EQ(final_line.rfind(tail), final_line.size() - tail.size()) << final_line;
        }
        std::fclose(lines);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/out"),
                                std::filesystem::directory_iterator()),
                  written ? 1 : 0);
    }
}

// --max-size holds the file's own size, not its smaller zstd stream.
TEST_F(Recv_files, max_size_applies_to_the_file_not_its_zstd_stream)
{
    std::string zeros(1u << 20, '\0');
    options.max_size_bytes = 1u << 19;
    qrbeam::receiver::Progress_printer printer(log, false, true);
    qrbeam::receiver::File_receiver receiver(options, printer);
    feed(receiver, zstd_transfer(zstd_of(zeros), zeros.size(), zeros));
    EXPECT_EQ(receiver.finish(), 1);
    EXPECT_NE(printed().find("announces 1048576 bytes, above the limit of 524288"),
              std::string::npos)
        << printed();
    EXPECT_FALSE(exists_out("z.txt"));
}

TEST_F(Recv_files, forged_names_stay_inside_the_output_directory)
{
    struct Case
    {
        std::string sent;
        std::string written;
    };
    Case const cases[] = {
        {"../../escape", "escape"},
        {"..", "transfer-"},
        {"bell\a\x1b]0;title\a", "bell__]0;title_"},
    };
    uint32_t id = 0x51ed0000;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.sent);
        qrbeam::format::Header h;
        h.transfer_id = ++id;
        std::string why;
        auto layout = qrbeam::format::plan_layout(0, 585, 0.5, 8u << 20, &why);
        ASSERT_TRUE(layout) << why;
        h.layout = *layout;
        h.hash_known = true;
        h.sha256 = qrbeam::format::sha256_of(nullptr, 0);
        h.name = c.sent;
        auto frame = qrbeam::format::build_header_frame(h);
        qrbeam::receiver::Progress_printer printer(log, false, true);
        qrbeam::receiver::File_receiver receiver(options, printer);
        receiver.take_payload(frame.data(), frame.size());
        EXPECT_EQ(receiver.finish(), 0);
        std::string want = c.written == "transfer-" ? "transfer-51ed0002" : c.written;
        EXPECT_TRUE(exists_out(want)) << printed();
    }
    struct stat st
    {
    };
    EXPECT_NE(stat((dir + "/escape").c_str(), &st), 0);
}

// The capture report counts per transfer the frames the core took, as
// qrbeam-recv feeds it: frames refused as out of range are not received;
// a header sent while compressing, or stray ids, are no file of their own;
// an empty file (or one that reads as empty, as files in /proc do) that
// sent no SHA-256 still had a header.
TEST_F(Recv_files, the_capture_report_counts_what_the_core_took_per_named_transfer)
{
    namespace format = qrbeam::format;
    make_file("f.bin", 3000, 13);
    make_file("empty.bin", 0, 14);
    Frames const file = frames_of("f.bin", 585, 0.5);
    auto const header = format::parse_frame(file[0].data(), file[0].size());
    ASSERT_TRUE(header && header->kind == format::Frame_kind::header);
    uint32_t const id = header->header.transfer_id;
    Frames sent{file[0]}; // its header and 3 data frames
    for (auto const& f : file)
        if (sent.size() < 4 &&
            format::parse_frame(f.data(), f.size())->kind == format::Frame_kind::data)
            sent.push_back(f);
    std::vector<uint8_t> payload(header->header.layout.payload_bytes(), 1), frame;
    for (uint32_t index : {0xffff00u, 0xffff01u}) {
        format::build_data_frame(id, index, payload.data(), payload.size(), frame);
        sent.push_back(frame);
    }
    format::Header pending = header->header;
    pending.transfer_id = 0x0ddba11u;
    pending.layout = *format::plan_layout(0, 585, 0.5, format::default_block_budget_bytes, nullptr);
    pending.layout_pending = true;
    pending.original_bytes = 3000;
    pending.hash_known = false;
    pending.sha256 = {};
    pending.slices = {}; // nothing coded yet
    sent.push_back(format::build_header_frame(pending));
    auto empty = format::parse_frame(frames_of("empty.bin", 585, 0.5)[0].data(),
                                     frames_of("empty.bin", 585, 0.5)[0].size());
    ASSERT_TRUE(empty && empty->kind == format::Frame_kind::header);
    empty->header.hash_known = false; // its sender never read it whole
    empty->header.sha256 = {};
    sent.push_back(format::build_header_frame(empty->header));
    for (uint32_t stray = 1; stray <= 3; ++stray) {
        format::build_data_frame(0x5000u + stray, 0, payload.data(), payload.size(), frame);
        sent.push_back(frame);
    }

    qrbeam::receiver::Progress_printer printer(log, false, true);
    qrbeam::receiver::File_receiver receiver(options, printer);
    qrbeam::receiver::Capture_stats capture;
    int refused = 0;
    for (auto const& f : sent) {
        if (receiver.take_payload(f.data(), f.size()))
            capture.add_payload(f.data(), f.size());
        else
            ++refused;
    }
    EXPECT_EQ(refused, 2) << "the frames out of range";
    auto const lines = qrbeam::receiver::capture_report_lines(capture, receiver.views());
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], "'f.bin': 3 distinct data frames received of " +
                            std::to_string(header->header.layout.coded_frames) + " coded");
    EXPECT_EQ(lines[4], "'empty.bin': 0 distinct data frames received of " +
                            std::to_string(empty->header.layout.coded_frames) + " coded");
    EXPECT_EQ(lines[5], "3 distinct data frames of 3 transfers without a header");
}

// Thousands of stray ids that never send a header: the final lines list a
// screenful of them and sum the rest in one line; a file named by its
// header is always listed.
TEST_F(Recv_files, many_transfers_without_a_header_are_summed_past_a_screenful)
{
    make_file("part.bin", 3000, 12);
    Frames part = frames_of("part.bin", 585, 0.5);
    part.resize(2); // its header and one data frame
    qrbeam::receiver::Progress_printer printer(log, false, true);
    qrbeam::receiver::File_receiver receiver(options, printer);
    std::vector<uint8_t> payload(560, 7), frame;
    for (uint32_t id = 1; id <= 2000; ++id) {
        qrbeam::format::build_data_frame(0x5000000u + id, 0, payload.data(), payload.size(), frame);
        receiver.take_payload(frame.data(), frame.size());
    }
    feed(receiver, part);
    EXPECT_EQ(receiver.finish(), 1);
    std::string const text = printed();
    std::size_t lines = 0, stray_lines = 0;
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at)
        ++lines;
    for (std::size_t at = 0; (at = text.find("incomplete transfer 05", at)) != std::string::npos;
         ++at)
        ++stray_lines;
    EXPECT_EQ(stray_lines, 10u) << text;
    EXPECT_NE(text.find("\nand 1990 more incomplete transfers without a header (1990 frames "
                        "seen)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("incomplete 'part.bin': needs "), std::string::npos) << text;
    EXPECT_LT(lines, 25u) << text;
}

TEST_F(Recv_files, nothing_seen_is_a_failure)
{
    qrbeam::receiver::Progress_printer printer(log, false, true);
    qrbeam::receiver::File_receiver receiver(options, printer);
    uint8_t junk[40] = {1, 2, 3};
    receiver.take_payload(junk, sizeof junk);
    EXPECT_EQ(receiver.finish(), 1);
    EXPECT_EQ(printed(), "no transfer found in the input\n");
    EXPECT_EQ(receiver.counters().malformed, 1u);
}

} // namespace
