// SPDX-License-Identifier: MIT
// The erasure code on its own: a one-block file rebuilds from any k of its
// frames and not from k-1; multi-block files rebuild after bursts; the
// decoder keeps within its memory budget.
#include "erasure_code.h"
#include "test_support.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

namespace qrbeam::frame {
namespace {

using test::Bytes;

// All coded payloads of a file held in memory, in send order.
std::vector<Bytes> encode_all(Code_layout const& layout, Bytes const& file)
{
    auto encoder = make_encoder(layout);
    // The reader does no bounds check, so the layout must have been planned for exactly this
    // file's size.
    File_reader read = [&](uint64_t offset, size_t bytes, uint8_t* dst) {
        std::memcpy(dst, file.data() + offset, bytes);
        return true;
    };
    std::vector<Bytes> frames;
    // Groups are taken in ascending order, so a payload's position in the result is also the index
    // the tests hand to add_frame().
    for (uint32_t g = 0; g < encoder->group_count(); g++) {
        Bytes group;
        EXPECT_TRUE(encoder->encode_group(g, read, group));
        // A group arrives as payloads laid end to end; its size must be a multiple of
        // payload_bytes(), or the last cut would run past the end.
        for (size_t at = 0; at < group.size(); at += layout.payload_bytes())
            frames.emplace_back(group.begin() + at, group.begin() + at + layout.payload_bytes());
    }
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one.
    EXPECT_EQ(frames.size(), layout.coded_frames);
    return frames;
}

// A failed read gives an empty result and drops any partial output, so this tells failure from
// success only for files that are not empty.
Bytes read_back(Code_decoder const& decoder)
{
    Bytes out;
    bool ok = decoder.read_file([&](uint8_t const* p, size_t n) {
        out.insert(out.end(), p, p + n);
        return true;
    });
    return ok ? out : Bytes{};
}

TEST(ErasureCode, OneBlockRebuildsFromAnyKFramesButNotKMinusOne)
{
    for (double e : {0.2, 0.5, 0.8}) {
        // 40 full payloads and 17 bytes: the last data frame is partly filled, so the rebuilt file
        // must be cut to its true length.
        Bytes file = test::random_bytes(82 * 40 + 17, 11);
        auto layout = *plan_layout(file.size(), 95, e, 8u << 20, nullptr);
        ASSERT_EQ(layout.blocks, 1u);
        uint32_t k = layout.block_data_frames;
        std::vector<Bytes> frames = encode_all(layout, file);
        std::mt19937 rng(uint32_t(e * 100));
        for (int trial = 0; trial < 20; trial++) {
            SCOPED_TRACE(testing::Message() << "e " << e << " trial " << trial);
            std::vector<uint32_t> order(frames.size());
            for (uint32_t i = 0; i < order.size(); i++)
                order[i] = i;
            std::shuffle(order.begin(), order.end(), rng);
            Memory_budget budget{1u << 20, 0};
            auto decoder = make_decoder(layout, budget);
            // Writing i + 1 < k avoids the unsigned wrap of k - 1 at zero; the loop stops one
            // frame short of a solvable block.
            for (uint32_t i = 0; i + 1 < k; i++)
                ASSERT_EQ(decoder->add_frame(order[i], frames[order[i]].data()), Add_result::added);
            EXPECT_EQ(decoder->frames_needed(), 1u);
            EXPECT_TRUE(read_back(*decoder).empty());
            // A repeated frame is reported and does not count towards k, so a different frame has
            // to complete the block.
            EXPECT_EQ(decoder->add_frame(order[0], frames[order[0]].data()), Add_result::duplicate);
            ASSERT_EQ(decoder->add_frame(order[k - 1], frames[order[k - 1]].data()),
                      Add_result::added);
            EXPECT_EQ(decoder->frames_needed(), 0u);
            EXPECT_EQ(read_back(*decoder), file);
            // order[k] exists because the block has at least one parity frame beyond its k data
            // frames.
            EXPECT_EQ(decoder->add_frame(order[k], frames[order[k]].data()),
                      Add_result::not_needed);
        }
    }
}

// A burst of e * coded_frames consecutive frames lost, anywhere: interleaving
// spreads it over the group's blocks, so each block keeps enough.
TEST(ErasureCode, BurstsWithinTheGroupShareAreSurvived)
{
    Bytes file = test::random_bytes(1200000, 5);
    for (double e : {0.2, 0.5}) {
        // 1200000 bytes fill 2098 payloads of 572 bytes and a 600000-byte block holds at most 1048
        // of them, so two blocks are not enough.
        auto layout = *plan_layout(file.size(), 585, e, 600000, nullptr);
        ASSERT_GT(layout.blocks, 2u);
        std::vector<Bytes> frames = encode_all(layout, file);
        Block_map map(layout);
        // The shortest group bounds the burst every block survives.
        uint32_t shortest = UINT32_MAX;
        for (uint32_t g = 0; g < map.group_count(); g++)
            shortest = std::min<uint32_t>(shortest, map.group_block_count(g));
        // This is shortest * (parity - 1): with 3 blocks and 10 parity frames, 27 frames are lost,
        // 9 from each block, which leaves every block one parity frame to spare.
        uint32_t burst = shortest * layout.block_parity_frames - shortest;
        for (uint32_t start : {0u, layout.coded_frames / 3, layout.coded_frames - burst}) {
            SCOPED_TRACE(testing::Message() << "e " << e << " burst " << burst << " at " << start);
            Memory_budget budget{64u << 20, 0};
            auto decoder = make_decoder(layout, budget);
            // The result of add_frame() is ignored because surplus frames may rightly be answered
            // with not_needed; the rebuilt file is the check.
            for (uint32_t i = 0; i < frames.size(); i++) {
                if (i < start || i >= start + burst)
                    decoder->add_frame(i, frames[i].data());
            }
            EXPECT_EQ(read_back(*decoder), file);
        }
    }
}

TEST(ErasureCode, DecoderStaysWithinItsBudget)
{
    Bytes file = test::random_bytes(1192 * 600, 9);
    auto layout = *plan_layout(file.size(), 1205, 0.5, 8u << 20, nullptr);
    std::vector<Bytes> frames = encode_all(layout, file);
    // The limit equals about 167 payloads of 1192 bytes against 600 data frames, so some frames
    // have to be refused.
    Memory_budget budget{200000, 0};
    auto decoder = make_decoder(layout, budget);
    ASSERT_TRUE(decoder);
    int refused = 0;
    for (uint32_t i = 0; i < frames.size(); i++) {
        refused += decoder->add_frame(i, frames[i].data()) == Add_result::no_room;
        // One block may be held twice while it decodes, never more.
        ASSERT_LE(budget.used, budget.limit);
    }
    EXPECT_GT(refused, 0);
    // The decoder goes first, while the budget it charges is still alive, and must give back all
    // it took.
    decoder.reset();
    EXPECT_EQ(budget.used, 0u);
    Memory_budget tiny{16, 0};
    // A budget too small even to set up the decoder gives a null result instead of a decoder that
    // refuses everything.
    EXPECT_FALSE(make_decoder(layout, tiny));
}

} // namespace
} // namespace qrbeam::frame
