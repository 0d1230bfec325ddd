// SPDX-License-Identifier: MIT
// The receiver core against bad input: garbage, frames that contradict
// their transfer, every limit, and the failures of rebuild.
#include "common/random_data.h"
#include "erasure/erasure_code.h"
#include "format/frame_format.h"
#include "format/sender_settings.h"
#include "receiver_core/receiver_core.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace qrbeam::receiver {
namespace {

using test::Bytes;

// A made-up transfer, frames built straight from the format layer.
struct Fake_transfer
{
    format::Header header;
    Bytes file;

    Fake_transfer(uint32_t id, size_t size,
                  uint32_t frame_bytes = format::sender_frame_capacity.default_value)
    {
        file = test::random_bytes(size, id);
        header.transfer_id = id;
        header.layout = *format::plan_layout(size, frame_bytes, 0.5, 8u << 20, nullptr);
        header.hash_known = true;
        header.sha256 = format::sha256_of(file.data(), file.size());
        header.name = "fake.bin";
    }

    Bytes header_frame() const { return format::build_header_frame(header); }

    // Data frame `index` (systematic: the first k of block 0 are the file).
    Bytes data_frame(uint32_t index, uint8_t fill = 0) const
    {
        Bytes payload(header.layout.payload_bytes(), fill);
        Bytes out;
        format::build_data_frame(header.transfer_id, index, payload.data(), payload.size(), out);
        return out;
    }

    // Data frame `index` < k of a one-block file, carrying the file's bytes.
    Bytes file_frame(uint32_t index) const
    {
        size_t const size = header.layout.payload_bytes();
        size_t const from = std::min(file.size(), size_t(index) * size);
        size_t const to = std::min(file.size(), from + size);
        Bytes payload(file.begin() + long(from), file.begin() + long(to));
        payload.resize(size, 0);
        Bytes out;
        format::build_data_frame(header.transfer_id, index, payload.data(), payload.size(), out);
        return out;
    }
};

Accept_result accept(Receiver_core& r, Bytes const& frame)
{
    return r.accept(frame.data(), frame.size());
}

TEST(ReceiverCore, GarbageIsCountedAndDropped)
{
    Receiver_core r(Limits{});
    Fake_transfer t(1, 1000);
    Bytes header = t.header_frame();
    Bytes bad_crc = header;
    bad_crc[10] ^= 1;
    struct Case
    {
        Bytes bytes;
        char const* reason;
    };
    Case const cases[] = {
        {{}, "frame too short"},
        {Bytes(5, 0x11), "frame too short"},
        {bad_crc, "frame checksum mismatch"},
        {Bytes(header.begin(), header.end() - 1), "frame checksum mismatch"},
        {test::random_bytes(600, 3), ""},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(accept(r, c.bytes), Accept_result::malformed);
        if (*c.reason) {
            EXPECT_EQ(r.last_reason(), c.reason);
        }
    }
    EXPECT_EQ(r.counters().malformed, std::size(cases));
    EXPECT_TRUE(r.transfers().empty());
    EXPECT_EQ(r.buffered_bytes(), 0u);
}

TEST(ReceiverCore, FramesContradictingTheirTransferAreRefused)
{
    Receiver_core r(Limits{});
    Fake_transfer t(7, 100000);
    ASSERT_EQ(accept(r, t.header_frame()), Accept_result::new_frame);
    EXPECT_EQ(accept(r, t.header_frame()), Accept_result::duplicate);

    Fake_transfer other_size(7, 100001); // same id, another file
    EXPECT_EQ(accept(r, other_size.header_frame()), Accept_result::rejected);
    EXPECT_EQ(r.last_reason(), "transfer 00000007: header differs from the one received");
    Fake_transfer other_hash(7, 100000);
    other_hash.header.sha256[0] ^= 1;
    EXPECT_EQ(accept(r, other_hash.header_frame()), Accept_result::rejected);
    EXPECT_EQ(r.last_reason(), "transfer 00000007: SHA-256 differs from the one received");

    // The same stream announced as a zstd frame of a larger file.
    Fake_transfer compressed = t;
    compressed.header.zstd = true;
    compressed.header.original_bytes = 300000;
    EXPECT_EQ(accept(r, compressed.header_frame()), Accept_result::rejected);
    EXPECT_EQ(r.last_reason(), "transfer 00000007: header differs from the one received");

    Fake_transfer bigger_frames(7, 100000, format::sender_frame_capacity.max);
    EXPECT_EQ(accept(r, bigger_frames.data_frame(0)), Accept_result::rejected);
    // A block the file does not have, and a point in a block's zero padding.
    uint32_t k = t.header.layout.block_data_frames;
    for (uint32_t index :
         {format::Block_map::frame_index(1, 0), format::Block_map::frame_index(0, k)}) {
        EXPECT_EQ(accept(r, t.data_frame(index)), Accept_result::malformed);
        EXPECT_EQ(r.last_reason(),
                  "transfer 00000007: frame index " + std::to_string(index) + " out of range");
    }
    EXPECT_EQ(r.transfers()[0].frames_seen, 0u);

    // An oversized header under a held one's id neither replaces nor drops it.
    Fake_transfer oversized = t;
    oversized.header.layout = *format::plan_layout(2ull << 30, 585, 0.5, 8u << 20, nullptr);
    EXPECT_EQ(accept(r, oversized.header_frame()), Accept_result::rejected);
    ASSERT_EQ(r.transfers().size(), 1u);
    EXPECT_TRUE(r.transfers()[0].header_known);
    EXPECT_EQ(accept(r, t.data_frame(1)), Accept_result::new_frame);
}

// Header frames sent while the file is still being compressed carry no
// layout: they start no transfer and change none.
TEST(ReceiverCore, PendingHeaderTellsNothing)
{
    Receiver_core r(Limits{});
    Fake_transfer t(9, 100000);
    format::Header pending = t.header;
    pending.layout = *format::plan_layout(0, 585, 0.5, 8u << 20, nullptr);
    pending.layout_pending = true;
    pending.original_bytes = 100000;
    pending.hash_known = false;
    pending.sha256 = {};
    Bytes bytes = format::build_header_frame(pending);
    EXPECT_EQ(accept(r, bytes), Accept_result::duplicate);
    EXPECT_TRUE(r.transfers().empty());
    ASSERT_EQ(accept(r, t.header_frame()), Accept_result::new_frame);
    EXPECT_EQ(accept(r, bytes), Accept_result::duplicate);
    ASSERT_EQ(r.transfers().size(), 1u);
    EXPECT_EQ(r.transfers()[0].frames_total, t.header.layout.coded_frames);
}

TEST(ReceiverCore, LimitsAreKept)
{
    Limits limits;
    limits.max_file_bytes = 50000;
    limits.max_transfers = 2;
    limits.max_buffered_bytes = 20000;
    Receiver_core r(limits);

    // A data frame first, then the header announcing too much: the transfer
    // goes, and its later frames are refused without being buffered.
    Fake_transfer too_large(1, 50001);
    EXPECT_EQ(accept(r, too_large.data_frame(0)), Accept_result::new_frame);
    EXPECT_EQ(accept(r, too_large.header_frame()), Accept_result::rejected);
    EXPECT_EQ(r.last_reason(), "transfer 00000001 announces 50001 bytes, above the limit of 50000");
    EXPECT_EQ(accept(r, too_large.data_frame(1)), Accept_result::rejected);
    EXPECT_TRUE(r.transfers().empty());
    EXPECT_EQ(r.buffered_bytes(), 0u);

    // Data frames before any header are buffered up to the memory limit.
    Fake_transfer early(2, 40000);
    int taken = 0, refused = 0;
    for (uint32_t i = 0; i < 60; i++) {
        Accept_result a = accept(r, early.data_frame(i));
        taken += a == Accept_result::new_frame;
        refused += a == Accept_result::rejected;
        EXPECT_LE(r.buffered_bytes(), limits.max_buffered_bytes);
    }
    EXPECT_GT(taken, 0);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(r.last_reason(), "transfer 00000002: memory limit reached");

    // With every place taken, the least recently seen transfer gives way,
    // one without a header first, and says so through take_dropped().
    EXPECT_EQ(accept(r, Fake_transfer(3, 100).header_frame()), Accept_result::new_frame);
    EXPECT_EQ(accept(r, Fake_transfer(4, 100).data_frame(0)), Accept_result::new_frame);
    auto dropped = r.take_dropped();
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].transfer_id, 2u);
    EXPECT_EQ(dropped[0].frames_seen, uint32_t(taken));
    EXPECT_TRUE(r.take_dropped().empty());
    // Only transfer 4's early frame is held: its payload and bookkeeping.
    EXPECT_EQ(r.buffered_bytes(), Fake_transfer(4, 100).header.layout.payload_bytes() + 64u);

    EXPECT_EQ(accept(r, Fake_transfer(5, 100).header_frame()), Accept_result::new_frame);
    dropped = r.take_dropped();
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].transfer_id, 4u) << "a transfer without a header gives way first";

    // A data frame alone never pushes out a transfer with a header; a header
    // pushes out the least recently seen.
    EXPECT_EQ(accept(r, Fake_transfer(6, 100).data_frame(0)), Accept_result::rejected);
    EXPECT_EQ(r.last_reason(), "transfer 00000006: already tracking 2 transfers");
    EXPECT_EQ(accept(r, Fake_transfer(3, 100).header_frame()), Accept_result::duplicate);
    EXPECT_EQ(accept(r, Fake_transfer(6, 100).header_frame()), Accept_result::new_frame);
    dropped = r.take_dropped();
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].transfer_id, 5u);
    EXPECT_TRUE(dropped[0].header_known);

    r.forget(3);
    r.forget(6);
    EXPECT_EQ(r.buffered_bytes(), 0u);
    EXPECT_TRUE(r.transfers().empty());
    EXPECT_EQ(accept(r, Fake_transfer(4, 100).data_frame(0)), Accept_result::new_frame);
}

// A refused header names its transfer when its checksum holds, so that the
// caller can say why that transfer has no header.
TEST(ReceiverCore, RefusedHeadersNameTheirTransfer)
{
    Fake_transfer t(0x77, 100000);
    Bytes bad_layout;
    {
        format::Header h = t.header;
        h.layout.blocks += 1;
        bad_layout = format::build_header_frame(h);
    }
    auto of_version = [&](uint8_t kind_byte) {
        Bytes frame = t.header_frame();
        frame[0] = kind_byte;
        uint32_t crc = format::crc32c(frame.data(), frame.size() - 4);
        for (size_t i = 0; i < 4; i++)
            frame[frame.size() - 4 + i] = uint8_t(crc >> (8 * i));
        return frame;
    };
    Bytes bad_crc = t.header_frame();
    bad_crc[20] ^= 1;
    struct Case
    {
        char const* what;
        Bytes frame;
        Accept_result result;
        bool names_transfer;
        std::string reason;
    } const cases[] = {
        {"bad layout", bad_layout, Accept_result::malformed, true, "transfer 00000077: "},
        {"version 2", of_version(0x21), Accept_result::malformed, true,
         "transfer 00000077: frame of format version 2, this receiver reads version 3"},
        {"a later version", of_version(0x41), Accept_result::malformed, true,
         "transfer 00000077: frame of format version 4, this receiver reads version 3"},
        {"damaged", bad_crc, Accept_result::malformed, false, "frame checksum mismatch"},
        {"data frame", t.data_frame(0), Accept_result::new_frame, false, ""},
        {"memory limit", t.header_frame(), Accept_result::rejected, true,
         "transfer 00000077: memory limit reached"},
        {"refused data frame", t.data_frame(1), Accept_result::rejected, false,
         "transfer 00000077: memory limit reached"},
    };
    Limits limits;
    // The early frame (payload and 64 bytes of bookkeeping) fits, the decoder does not.
    limits.max_buffered_bytes = t.header.layout.payload_bytes() + 64 + 16;
    Receiver_core r(limits);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(accept(r, c.frame), c.result);
        EXPECT_EQ(r.last_refused_header(),
                  c.names_transfer ? std::optional<uint32_t>(0x77) : std::nullopt);
        if (!c.reason.empty()) {
            EXPECT_EQ(r.last_reason().rfind(c.reason, 0), 0u) << r.last_reason();
        }
    }
    EXPECT_FALSE(r.transfers()[0].header_known);
}

// Bytes of the whole file rebuilt from frames, or why not.
Bytes rebuilt(Receiver_core& r, uint32_t id, std::string& error)
{
    Bytes out;
    r.rebuild(
        id,
        [&](uint8_t const* p, size_t n) {
            out.insert(out.end(), p, p + n);
            return true;
        },
        &error);
    return out;
}

// Decoding as jobs: the frame that completes a block is taken at once and
// the transfer waits for its job; a job given back rebuilds the file, one
// that did not run gives up its frames, and one whose transfer was forgotten
// is discarded even when a new transfer took the same id.
TEST(ReceiverCore, BlocksDecodeAsJobsGivenBack)
{
    Fake_transfer t(21, 20000);
    uint32_t const k = t.header.layout.block_data_frames;
    ASSERT_EQ(t.header.layout.blocks, 1u);
    auto feed_all = [&](Receiver_core& r) {
        EXPECT_EQ(accept(r, t.header_frame()), Accept_result::new_frame);
        for (uint32_t i = 0; i < k; i++) {
            ASSERT_EQ(accept(r, t.file_frame(i)), Accept_result::new_frame) << "frame " << i;
        }
    };
    std::string error;
    Receiver_core r(Limits{}, Block_decoding::as_jobs);
    feed_all(r);
    Transfer_info info = r.transfers().at(0);
    EXPECT_EQ(info.frames_needed, 0u);
    EXPECT_EQ(info.frames_seen, k);
    EXPECT_EQ(info.blocks_decoding, 1u);
    EXPECT_FALSE(info.complete);
    EXPECT_TRUE(rebuilt(r, 21, error).empty());
    EXPECT_EQ(error, "transfer 00000015: 1 block still decoding");
    EXPECT_EQ(accept(r, t.data_frame(k + 40)), Accept_result::duplicate) << "a ready block's";

    // Not run: the block's frames are given up and must come again.
    std::optional<erasure::Decode_job> job = r.take_decode_job();
    ASSERT_TRUE(job);
    EXPECT_FALSE(r.take_decode_job()) << "one job per block";
    EXPECT_EQ(accept(r, t.file_frame(0)), Accept_result::duplicate) << "its job is out";
    r.finish_decode_job(std::move(*job));
    info = r.transfers().at(0);
    EXPECT_EQ(info.frames_needed, k);
    EXPECT_EQ(info.blocks_decoding, 0u);
    for (uint32_t i = 0; i < k; i++) {
        ASSERT_EQ(accept(r, t.file_frame(i)), Accept_result::new_frame) << "frame " << i;
    }

    // Its transfer forgotten and begun again under the same id: the old
    // job is discarded, the new one completes the file.
    job = r.take_decode_job();
    ASSERT_TRUE(job);
    ASSERT_TRUE(erasure::run_decode_job(*job));
    r.forget(21);
    feed_all(r);
    std::optional<erasure::Decode_job> fresh = r.take_decode_job();
    ASSERT_TRUE(fresh);
    r.finish_decode_job(std::move(*job));
    EXPECT_EQ(r.transfers().at(0).blocks_decoding, 1u) << "a stale job was taken";
    ASSERT_TRUE(erasure::run_decode_job(*fresh));
    r.finish_decode_job(std::move(*fresh));
    EXPECT_TRUE(r.transfers().at(0).complete);
    EXPECT_EQ(rebuilt(r, 21, error), t.file) << error;
    r.forget(21);
    EXPECT_EQ(r.buffered_bytes(), 0u);
}

// Unfinished transfers never lock out a later file: sixteen stray ids, or
// sixteen transfers of which only the header was seen (a looping sender of
// many files filmed in part), or a flood of stray data frames around every
// frame of the file.
TEST(ReceiverCore, UnfinishedTransfersGiveWayToANewFile)
{
    struct Case
    {
        char const* what;
        int strays_before;  // distinct stray transfers seen before the file
        bool stray_headers; // they are header frames, else data frames
        int strays_between; // fresh stray data frames around each frame of the file
    } const cases[] = {
        {"16 stray data frames", 16, false, 0},
        {"16 header-only transfers", 16, true, 0},
        {"a flood of stray data frames", 0, false, 40},
    };
    Fake_transfer file(0xf11e, 3000); // one block
    uint32_t const data_frames = file.header.layout.block_data_frames;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Receiver_core r(Limits{});
        uint32_t stray_id = 0x5000;
        for (int i = 0; i < c.strays_before; i++) {
            Fake_transfer stray(++stray_id, 2000);
            accept(r, c.stray_headers ? stray.header_frame() : stray.data_frame(0));
        }
        ASSERT_EQ(r.transfers().size(), size_t(c.strays_before));
        auto feed = [&](Bytes const& frame) {
            accept(r, frame);
            for (int i = 0; i < c.strays_between; i++)
                accept(r, Fake_transfer(++stray_id, 2000).data_frame(uint32_t(i)));
        };
        feed(file.header_frame());
        for (uint32_t i = 0; i < data_frames; i++)
            feed(file.file_frame(i));
        std::string error;
        EXPECT_EQ(rebuilt(r, 0xf11e, error), file.file) << error;
        EXPECT_LE(r.transfers().size(), Limits{}.max_transfers);
        if (c.strays_before > 0) {
            auto dropped = r.take_dropped();
            ASSERT_FALSE(dropped.empty());
            EXPECT_EQ(dropped[0].transfer_id, 0x5001u) << "the least recently seen goes first";
        }
    }
}

// Memory spent by frames that may never make a file does not lock out a
// later file: frames of stray ids that never send a header give way, the
// least recently seen first, and so does a file not seen for long; a file
// being received alongside keeps its frames and the new one waits.
TEST(ReceiverCore, UnfinishedTransfersGiveWayUnderMemoryPressure)
{
    struct Case
    {
        char const* what;
        int stray_ids;        // ids that send data frames and never a header
        bool held_file;       // a file with a header holds the memory instead
        uint32_t frames_past; // valid frames of other transfers since it was seen
        bool rebuilt;         // the new file gets through
    } const cases[] = {
        {"one stray id", 1, false, 0, true},
        {"two stray ids", 2, false, 0, true},
        {"a file not seen for long", 0, true, 5000, true},
        {"a file seen a moment ago", 0, true, 100, false},
    };
    Limits limits;
    limits.max_buffered_bytes = 100000;
    Fake_transfer file(0xf11e, 3000); // one block of 6 data frames
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Receiver_core r(limits);
        // Fill the budget with frames of the strays, or of a large file.
        std::vector<Fake_transfer> holders;
        for (int i = 0; i < std::max(c.stray_ids, 1); i++)
            holders.emplace_back(0x5000 + i, 400000);
        if (c.held_file) {
            ASSERT_EQ(accept(r, holders[0].header_frame()), Accept_result::new_frame);
        }
        for (uint32_t index = 0;; index++) {
            Fake_transfer const& h = holders[index % holders.size()];
            if (accept(r, h.data_frame(index)) == Accept_result::rejected)
                break;
        }
        ASSERT_NE(r.last_reason().find("memory limit reached"), std::string::npos);
        uint32_t const holder_frames = r.transfers()[0].frames_seen;
        ASSERT_GT(holder_frames, 50u);
        EXPECT_EQ(accept(r, file.header_frame()), Accept_result::new_frame);
        for (uint32_t i = 0; i < c.frames_past; i++)
            accept(r, file.header_frame()); // seen again and again, charging nothing
        for (uint32_t i = 0; i < file.header.layout.block_data_frames; i++)
            accept(r, file.file_frame(i));
        std::string error;
        Bytes const got = rebuilt(r, 0xf11e, error);
        EXPECT_LE(r.buffered_bytes(), limits.max_buffered_bytes);
        auto const dropped = r.take_dropped();
        if (!c.rebuilt) {
            EXPECT_EQ(r.last_reason(), "transfer 0000f11e: memory limit reached");
            EXPECT_TRUE(dropped.empty());
            EXPECT_EQ(r.transfers()[0].frames_seen, holder_frames);
            continue;
        }
        EXPECT_EQ(got, file.file) << error;
        ASSERT_FALSE(dropped.empty());
        EXPECT_EQ(dropped[0].transfer_id, 0x5000u) << "the least recently seen goes first";
        EXPECT_EQ(dropped[0].header_known, c.held_file);
    }
}

// One caller feeds the core from one thread; a call from another thread is
// a programmer error caught at once.
TEST(ReceiverCoreDeathTest, ACallFromASecondThreadIsCaught)
{
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Fake_transfer const t(1, 1000);
    EXPECT_DEATH(
        {
            Receiver_core r(Limits{});
            accept(r, t.header_frame());
            std::thread([&] { accept(r, t.file_frame(0)); }).join();
        },
        "Receiver_core called from a second thread");
#endif
}

// A header with a valid CRC announcing a large file in blocks of one data
// frame each: the layout whose decoder has the most blocks to keep track of.
format::Header forged_header(uint32_t id, uint64_t file_bytes)
{
    format::Header h;
    h.transfer_id = id;
    h.name = "forged.bin";
    h.layout = *format::plan_layout(file_bytes, format::min_frame_bytes, 0.2,
                                    format::default_block_budget_bytes, nullptr);
    return h;
}

Bytes data_frame_of(format::Header const& h, uint32_t index)
{
    Bytes payload(h.layout.payload_bytes(), uint8_t(index)), out;
    format::build_data_frame(h.transfer_id, index, payload.data(), payload.size(), out);
    return out;
}

constexpr uint64_t forged_bytes = 256ull << 20;

// Memory follows what arrived, not what a header announces: forged headers
// of 256 MiB each charge next to nothing.
TEST(ReceiverCore, HeadersAloneChargeNoMemory)
{
    Receiver_core r(Limits{});
    for (uint32_t id = 1; id <= 3; id++) {
        format::Header h = forged_header(id, forged_bytes);
        std::string why;
        ASSERT_TRUE(format::is_valid_layout(h.layout, &why)) << why;
        EXPECT_EQ(accept(r, format::build_header_frame(h)), Accept_result::new_frame)
            << r.last_reason();
        EXPECT_LT(r.buffered_bytes(), 64u << 10) << "after header " << id;
    }
    auto transfers = r.transfers();
    ASSERT_EQ(transfers.size(), 3u);
    for (auto const& t : transfers) {
        EXPECT_TRUE(t.header_known);
        EXPECT_EQ(t.file_bytes, forged_bytes);
        EXPECT_EQ(t.frames_seen, 0u);
        format::Code_layout l = forged_header(1, forged_bytes).layout;
        EXPECT_EQ(t.frames_needed, (l.file_bytes + l.payload_bytes() - 1) / l.payload_bytes());
        EXPECT_FALSE(t.complete);
    }
}

// Frames are charged as they are stored: ten frames of a forged 256 MiB
// transfer hold about ten frames' worth.
TEST(ReceiverCore, AFewFramesChargeAboutWhatTheyHold)
{
    format::Header h = forged_header(1, forged_bytes);
    Receiver_core r(Limits{});
    ASSERT_EQ(accept(r, format::build_header_frame(h)), Accept_result::new_frame);
    for (uint32_t i = 0; i < 10; i++)
        EXPECT_EQ(accept(r, data_frame_of(h, i * 1000)), Accept_result::new_frame)
            << r.last_reason();
    EXPECT_EQ(r.transfers()[0].frames_seen, 10u);
    EXPECT_LT(r.buffered_bytes(), 1u << 20);
}

TEST(ReceiverCore, RebuildSaysWhyItCannot)
{
    Receiver_core r(Limits{});
    Fake_transfer t(9, 1000); // one block of 2 data frames
    std::string error;
    auto sink_calls = 0;
    auto sink = [&](uint8_t const*, size_t) {
        sink_calls++;
        return true;
    };
    EXPECT_FALSE(r.rebuild(9, sink, &error));
    EXPECT_EQ(error, "transfer 00000009: not known");
    accept(r, t.data_frame(0));
    EXPECT_FALSE(r.rebuild(9, sink, &error));
    EXPECT_EQ(error, "transfer 00000009: no header frame received yet");

    Fake_transfer pending = t;
    pending.header.hash_known = false;
    pending.header.sha256 = {};
    accept(r, pending.header_frame());
    EXPECT_FALSE(r.rebuild(9, sink, &error));
    EXPECT_EQ(error, "transfer 00000009: SHA-256 not received yet");

    // The hash arrives, but the content (all-zero frames) is not the file's.
    EXPECT_EQ(accept(r, t.header_frame()), Accept_result::new_frame);
    EXPECT_FALSE(r.rebuild(9, sink, &error));
    EXPECT_EQ(error, "transfer 00000009: 1 more frames needed");
    accept(r, t.data_frame(1));
    ASSERT_TRUE(r.transfers()[0].complete);
    EXPECT_FALSE(r.rebuild(9, sink, &error));
    EXPECT_EQ(error, "transfer 00000009: content does not match its SHA-256");
    EXPECT_EQ(sink_calls, 0);
}

TEST(ReceiverCore, RefusingSinkFailsTheRebuild)
{
    Receiver_core r(Limits{});
    Fake_transfer t(5, 0);
    accept(r, t.header_frame());
    ASSERT_TRUE(r.transfers()[0].complete);
    std::string error;
    EXPECT_TRUE(r.rebuild(
        5, [](uint8_t const*, size_t) { return false; }, &error))
        << error;

    Fake_transfer one(6, 1);
    one.file = Bytes(1, 0);
    one.header.sha256 = format::sha256_of(one.file.data(), 1);
    accept(r, one.header_frame());
    accept(r, one.data_frame(0));
    accept(r, one.data_frame(1));
    EXPECT_FALSE(r.rebuild(
        6, [](uint8_t const*, size_t) { return false; }, &error));
    EXPECT_EQ(error, "transfer 00000006: output refused the data");
}

} // namespace
} // namespace qrbeam::receiver
