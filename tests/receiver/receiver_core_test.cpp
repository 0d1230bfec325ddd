// SPDX-License-Identifier: MIT
// The receiver core against bad input: garbage, frames that contradict
// their transfer, every limit, and the failures of rebuild.
#include "frame_format.h"
#include "receiver_core.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace qrbeam::receiver {
namespace {

using test::Bytes;

// A made-up transfer, frames built straight from the format layer.
struct Fake_transfer
{
    frame::Header header;
    Bytes file;

    Fake_transfer(uint32_t id, size_t size, uint32_t frame_bytes = 585)
    {
        file = test::random_bytes(size, id);
        header.transfer_id = id;
        header.layout = *frame::plan_layout(size, frame_bytes, 0.5, 8u << 20, nullptr);
        header.hash_known = true;
        header.sha256 = frame::sha256_of(file.data(), file.size());
        header.name = "fake.bin";
    }

    Bytes header_frame() const { return frame::build_header_frame(header); }

    // Data frame `index` (systematic: the first k of block 0 are the file).
    Bytes data_frame(uint32_t index, uint8_t fill = 0) const
    {
        Bytes payload(header.layout.payload_bytes(), fill);
        Bytes out;
        frame::build_data_frame(header.transfer_id, index, payload.data(), payload.size(), out);
        return out;
    }
};

Accept_result accept(Receiver& r, Bytes const& frame)
{
    return r.accept(frame.data(), frame.size());
}

TEST(ReceiverCore, GarbageIsCountedAndDropped)
{
    Receiver r(Limits{});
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
    Receiver r(Limits{});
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

    Fake_transfer bigger_frames(7, 100000, 1205);
    EXPECT_EQ(accept(r, bigger_frames.data_frame(0)), Accept_result::rejected);
    // A block the file does not have, and a point in a block's zero padding.
    uint32_t k = t.header.layout.block_data_frames;
    for (uint32_t index :
         {frame::Block_map::frame_index(1, 0), frame::Block_map::frame_index(0, k)}) {
        EXPECT_EQ(accept(r, t.data_frame(index)), Accept_result::malformed);
        EXPECT_EQ(r.last_reason(),
                  "transfer 00000007: frame index " + std::to_string(index) + " out of range");
    }
    EXPECT_EQ(r.transfers()[0].frames_seen, 0u);

    // An oversized header under a held one's id neither replaces nor drops it.
    Fake_transfer oversized = t;
    oversized.header.layout = *frame::plan_layout(2ull << 30, 585, 0.5, 8u << 20, nullptr);
    EXPECT_EQ(accept(r, oversized.header_frame()), Accept_result::rejected);
    ASSERT_EQ(r.transfers().size(), 1u);
    EXPECT_TRUE(r.transfers()[0].header_known);
    EXPECT_EQ(accept(r, t.data_frame(1)), Accept_result::new_frame);
}

// Header frames sent while the file is still being compressed carry no
// layout: they start no transfer and change none.
TEST(ReceiverCore, PendingHeaderTellsNothing)
{
    Receiver r(Limits{});
    Fake_transfer t(9, 100000);
    frame::Header pending = t.header;
    pending.layout = *frame::plan_layout(0, 585, 0.5, 8u << 20, nullptr);
    pending.layout_pending = true;
    pending.original_bytes = 100000;
    pending.hash_known = false;
    pending.sha256 = {};
    Bytes bytes = frame::build_header_frame(pending);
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
    Receiver r(limits);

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

    EXPECT_EQ(accept(r, Fake_transfer(3, 100).header_frame()), Accept_result::new_frame);
    EXPECT_EQ(accept(r, Fake_transfer(4, 100).data_frame(0)), Accept_result::rejected);
    EXPECT_EQ(r.last_reason(), "transfer 00000004: already tracking 2 transfers");

    r.forget(2);
    r.forget(3);
    EXPECT_EQ(r.buffered_bytes(), 0u);
    EXPECT_TRUE(r.transfers().empty());
    EXPECT_EQ(accept(r, Fake_transfer(4, 100).data_frame(0)), Accept_result::new_frame);
}

TEST(ReceiverCore, RebuildSaysWhyItCannot)
{
    Receiver r(Limits{});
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
    Receiver r(Limits{});
    Fake_transfer t(5, 0);
    accept(r, t.header_frame());
    ASSERT_TRUE(r.transfers()[0].complete);
    std::string error;
    EXPECT_TRUE(r.rebuild(
        5, [](uint8_t const*, size_t) { return false; }, &error))
        << error;

    Fake_transfer one(6, 1);
    one.file = Bytes(1, 0);
    one.header.sha256 = frame::sha256_of(one.file.data(), 1);
    accept(r, one.header_frame());
    accept(r, one.data_frame(0));
    accept(r, one.data_frame(1));
    EXPECT_FALSE(r.rebuild(
        6, [](uint8_t const*, size_t) { return false; }, &error));
    EXPECT_EQ(error, "transfer 00000006: output refused the data");
}

} // namespace
} // namespace qrbeam::receiver
