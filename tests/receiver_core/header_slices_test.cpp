// SPDX-License-Identifier: MIT
// Header frames that carry the file: the core rebuilds a file from the
// slices of coded points in header frames alone, from any mix of header and
// data frames in any order. The frames are the frame library's own
// (Frame_source), so both ends are tested together.
#include "common/frame_passes.h"
#include "common/random_data.h"
#include "common/temp_dir.h"
#include "receiver_core/receiver_core.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace qrbeam {
namespace {

using receiver::Accept_result;
using receiver::Receiver_core;
using test::Bytes;

struct Sent
{
    Bytes file;
    test::Pass pass;
};

// One pass of a fresh source over a random file of size bytes, with
// `headers` header frames (all of them after the worker is done hashing).
Sent send(test::Temp_dir& dir, size_t size, int capacity, int headers)
{
    Sent sent;
    sent.file = test::random_bytes(size, uint32_t(size + capacity));
    dir.write("small.bin", sent.file);
    framegen::Frame_source source(test::patient_options());
    source.open("small.bin", dir.path, capacity, 0.5);
    EXPECT_TRUE(test::wait_for_hash(source));
    sent.pass = test::run_pass(source, headers);
    EXPECT_EQ(sent.pass.last, framegen::Pull_result::end) << sent.pass.error;
    return sent;
}

// Feeds frames until the core holds a complete transfer; the frames it took
// (0 when the file never completed), and the file's bytes in out.
size_t feed_until_whole(std::vector<Bytes> const& frames, Bytes& out)
{
    Receiver_core r({});
    for (size_t i = 0; i < frames.size(); i++) {
        Accept_result result = r.accept(frames[i].data(), frames[i].size());
        EXPECT_NE(result, Accept_result::malformed) << r.last_reason();
        EXPECT_NE(result, Accept_result::rejected) << r.last_reason();
        for (auto const& t : r.transfers()) {
            if (!t.complete)
                continue;
            std::string error;
            out.clear();
            EXPECT_TRUE(r.rebuild(
                t.transfer_id,
                [&](uint8_t const* p, size_t n) {
                    out.insert(out.end(), p, p + n);
                    return true;
                },
                &error))
                << error;
            return i + 1;
        }
    }
    return 0;
}

TEST(HeaderSlices, HeaderFramesAloneRebuildAFile)
{
    test::Temp_dir dir;
    struct Case
    {
        size_t size;
        int capacity;
        size_t most_frames; // header frames that must suffice
    } const cases[] = {
        {1024, 1205, 1},  // travels whole in every header frame
        {1100, 585, 3},   // two points of 572 bytes, 13 slices of 36 a frame
        {10240, 585, 23}, // 18 points
        {30000, 1205, 30},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes at " << c.capacity);
        Sent sent = send(dir, c.size, c.capacity, 40);
        Bytes out;
        size_t taken = feed_until_whole(sent.pass.header_phase, out);
        EXPECT_GT(taken, 0u);
        EXPECT_LE(taken, c.most_frames);
        EXPECT_EQ(out, sent.file);
    }
}

// Header and data frames mixed, a share of them lost, in three orders: as
// shown, data frames first (the header frames after them), and shuffled.
TEST(HeaderSlices, AnyMixOfHeaderAndDataFramesRebuilds)
{
    test::Temp_dir dir;
    Sent sent = send(dir, 60000, 585, 60);
    enum class Order
    {
        as_shown,
        data_first,
        shuffled,
    };
    for (Order order : {Order::as_shown, Order::data_first, Order::shuffled}) {
        for (uint32_t seed = 1; seed <= 3; seed++) {
            SCOPED_TRACE(testing::Message() << "order " << int(order) << " seed " << seed);
            std::mt19937 rng(seed);
            std::bernoulli_distribution lost(0.4);
            std::vector<Bytes> frames;
            auto keep = [&](std::vector<Bytes> const& from) {
                for (Bytes const& f : from) {
                    if (!lost(rng))
                        frames.push_back(f);
                }
            };
            if (order == Order::data_first) {
                keep(sent.pass.data_phase);
                keep(sent.pass.header_phase);
            } else {
                keep(sent.pass.header_phase);
                keep(sent.pass.data_phase);
            }
            if (order == Order::shuffled)
                std::shuffle(frames.begin(), frames.end(), rng);
            Bytes out;
            EXPECT_GT(feed_until_whole(frames, out), 0u);
            EXPECT_EQ(out, sent.file);
        }
    }
}

} // namespace
} // namespace qrbeam
