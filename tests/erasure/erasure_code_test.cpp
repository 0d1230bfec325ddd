// SPDX-License-Identifier: MIT
// Erasure code 2 through its interface: a block rebuilds from any k of its
// frames and not from k-1; a pass survives the loss of the promised share,
// header copies counted, and not one frame more; later passes bring new
// points that combine with earlier ones; the decoder's memory follows what
// arrived and stays within its budget.
#include "common/random_data.h"
#include "erasure/erasure_code.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <thread>

namespace qrbeam::erasure {
using namespace format;

namespace {

using test::Bytes;

struct Coded
{
    uint32_t index;
    Bytes payload;
};

// The coded frames of one pass, in send order.
std::vector<Coded> encode_pass(Code_layout const& layout, Bytes const& file, uint64_t pass = 0)
{
    auto encoder = make_encoder(layout, pass);
    File_reader read = [&](uint64_t offset, size_t bytes, uint8_t* dst) {
        std::memcpy(dst, file.data() + offset, bytes);
        return true;
    };
    std::vector<Coded> frames;
    uint32_t payload = layout.payload_bytes();
    for (uint32_t c = 0; c < encoder->chunk_count(); c++) {
        Bytes chunk;
        EXPECT_TRUE(encoder->encode_chunk(c, read, chunk));
        uint32_t first = encoder->chunk_first_frame(c);
        for (size_t at = 0; at < chunk.size(); at += payload) {
            auto position = uint32_t(first + at / payload);
            EXPECT_EQ(encoder->chunk_of_frame(position), c);
            frames.push_back({encoder->frame_index(position),
                              Bytes(chunk.begin() + at, chunk.begin() + at + payload)});
        }
    }
    EXPECT_EQ(frames.size(), layout.coded_frames);
    return frames;
}

// The file after decoding every ready block here; empty when incomplete.
Bytes read_back(Code_decoder& decoder)
{
    EXPECT_TRUE(decode_ready_blocks(decoder));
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
        Bytes file = test::random_bytes(82 * 40 + 17, 11);
        auto layout = *plan_layout(file.size(), 95, e, default_block_budget_bytes, nullptr);
        ASSERT_EQ(layout.blocks, 1u);
        uint32_t k = layout.block_data_frames;
        std::vector<Coded> frames = encode_pass(layout, file);
        std::mt19937 rng(uint32_t(e * 100));
        for (int trial = 0; trial < 20; trial++) {
            SCOPED_TRACE(testing::Message() << "e " << e << " trial " << trial);
            std::shuffle(frames.begin(), frames.end(), rng);
            Memory_budget budget{1u << 20, 0};
            auto decoder = make_decoder(layout, budget);
            for (uint32_t i = 0; i + 1 < k; i++) {
                ASSERT_EQ(decoder->add_frame(frames[i].index, frames[i].payload.data()),
                          Add_result::added);
            }
            EXPECT_EQ(decoder->frames_needed(), 1u);
            EXPECT_TRUE(read_back(*decoder).empty());
            EXPECT_EQ(decoder->add_frame(frames[0].index, frames[0].payload.data()),
                      Add_result::duplicate);
            ASSERT_EQ(decoder->add_frame(frames[k - 1].index, frames[k - 1].payload.data()),
                      Add_result::added);
            EXPECT_EQ(decoder->frames_needed(), 0u);
            EXPECT_EQ(read_back(*decoder), file);
            EXPECT_EQ(decoder->add_frame(frames[k].index, frames[k].payload.data()),
                      Add_result::not_needed);
        }
    }
}

// A ready block's job carries what it needs and nothing else: run on
// another thread it decodes the block while the decoder takes no frame of
// it; its work is charged while it is out. A job whose fields do not make a
// block is refused by run_decode_job rather than read out of bounds.
TEST(ErasureCode, AReadyBlockDecodesAsAJobOnAnotherThread)
{
    Bytes file = test::random_bytes(82 * 40 + 17, 12);
    auto layout = *plan_layout(file.size(), 95, 0.5, default_block_budget_bytes, nullptr);
    uint32_t k = layout.block_data_frames;
    std::vector<Coded> frames = encode_pass(layout, file);
    std::mt19937 rng(7);
    std::shuffle(frames.begin(), frames.end(), rng);
    Memory_budget budget{1u << 20, 0};
    auto decoder = make_decoder(layout, budget);
    for (uint32_t i = 0; i < k; i++) {
        ASSERT_EQ(decoder->add_frame(frames[i].index, frames[i].payload.data()), Add_result::added);
    }
    EXPECT_EQ(decoder->frames_needed(), 0u);
    EXPECT_EQ(decoder->blocks_decoding(), 1u);
    Decode_job job;
    uint64_t before = budget.used;
    ASSERT_TRUE(decoder->take_job(job));
    EXPECT_GT(budget.used, before) << "the work is charged";
    EXPECT_FALSE(decoder->has_ready_block());

    Decode_job const copy = job;
    struct Case
    {
        char const* what;
        void (*spoil)(Decode_job&);
    };
    Case const spoiled[] = {
        {"no points", [](Decode_job& j) { j.k = 0; }},
        {"a point repeated", [](Decode_job& j) { j.points[1] = j.points[0]; }},
        {"a padding point", [](Decode_job& j) { j.points[0] = j.k; }},
        {"rows short", [](Decode_job& j) { j.rows.pop_back(); }},
        {"odd payload", [](Decode_job& j) { j.payload_bytes++; }},
    };
    for (Case const& c : spoiled) {
        Decode_job bad = copy;
        c.spoil(bad);
        EXPECT_FALSE(run_decode_job(bad)) << c.what;
        EXPECT_TRUE(bad.data.empty()) << c.what;
    }

    std::thread([&] { EXPECT_TRUE(run_decode_job(job)); }).join();
    EXPECT_EQ(decoder->add_frame(frames[k].index, frames[k].payload.data()),
              Add_result::not_needed);
    EXPECT_TRUE(read_back(*decoder).empty()) << "not readable while its job is out";
    decoder->finish_job(std::move(job));
    EXPECT_EQ(budget.used, before);
    EXPECT_EQ(decoder->blocks_decoding(), 0u);
    EXPECT_EQ(read_back(*decoder), file);
}

// Each block loses exactly what the layout promises to survive: its share e
// of its frames and of the header copies around them, all of it taken from
// coded frames. One frame more from one block, and the file is lost.
TEST(ErasureCode, PassSurvivesThePromisedLossAndNotOneFrameMore)
{
    struct Case
    {
        size_t size;
        uint32_t capacity;
        double e;
        uint64_t block_budget;
    };
    Case const cases[] = {
        {300000, 585, 0.2, default_block_budget_bytes}, // one block
        {300000, 585, 0.5, default_block_budget_bytes},
        {1192 * 3000 + 77, 1205, 0.8, default_block_budget_bytes},
        {400000, 95, 0.5, 82 * 1024}, // several blocks, the last ones short
        {600000, 1205, 0.2, 1192 * 128},
        {572 * 16, 585, 0.5, default_block_budget_bytes}, // k = span: parity follows the data
    };
    for (Case const& c : cases) {
        Bytes file = test::random_bytes(c.size, uint32_t(c.size));
        auto layout = *plan_layout(file.size(), c.capacity, c.e, c.block_budget, nullptr);
        SCOPED_TRACE(testing::Message() << "size " << c.size << " e " << c.e << " blocks "
                                        << layout.blocks << " k " << layout.block_data_frames);
        std::vector<Coded> frames = encode_pass(layout, file);
        Block_map map(layout);
        std::mt19937 rng(3);
        for (int extra : {0, 1}) {
            Memory_budget budget{uint64_t(1) << 30, 0};
            auto decoder = make_decoder(layout, budget);
            for (uint32_t b = 0; b < layout.blocks; b++) {
                uint64_t first = map.block_first_frame(b);
                uint32_t w = map.block_pass_frames(b);
                auto lost = uint32_t(c.e * (w + (w + 48) / 49) + 1e-9);
                if (b == layout.blocks / 2) {
                    lost += extra;
                }
                std::vector<uint32_t> order(w);
                for (uint32_t i = 0; i < w; i++) {
                    order[i] = uint32_t(first + i);
                }
                std::shuffle(order.begin(), order.end(), rng);
                for (uint32_t i = lost; i < w; i++) {
                    decoder->add_frame(frames[order[i]].index, frames[order[i]].payload.data());
                }
            }
            EXPECT_EQ(read_back(*decoder) == file, extra == 0) << "extra " << extra;
        }
    }
}

TEST(ErasureCode, LaterPassesShowNewPointsThatCombine)
{
    Bytes file = test::random_bytes(300000, 21);
    auto layout = *plan_layout(file.size(), 585, 0.2, default_block_budget_bytes, nullptr);
    ASSERT_EQ(layout.blocks, 1u);
    std::set<uint32_t> shown;
    std::vector<std::vector<Coded>> passes;
    for (uint64_t pass = 0; pass < 3; pass++) {
        passes.push_back(encode_pass(layout, file, pass));
        for (Coded const& f : passes.back()) {
            EXPECT_TRUE(shown.insert(f.index).second) << "pass " << pass << " repeats a point";
        }
    }
    // A quarter of each pass: no pass alone holds k frames, nor all three.
    Memory_budget budget{uint64_t(1) << 30, 0};
    auto decoder = make_decoder(layout, budget);
    std::mt19937 rng(5);
    for (auto& pass : passes) {
        std::shuffle(pass.begin(), pass.end(), rng);
        for (size_t i = 0; i < pass.size() / 4; i++) {
            decoder->add_frame(pass[i].index, pass[i].payload.data());
        }
        EXPECT_GT(decoder->frames_needed(), 0u);
    }
    EXPECT_TRUE(read_back(*decoder).empty());
    for (size_t i = passes[0].size() / 4; decoder->frames_needed() > 0; i++) {
        decoder->add_frame(passes[0][i].index, passes[0][i].payload.data());
    }
    EXPECT_EQ(read_back(*decoder), file);
}

TEST(ErasureCode, PointsRepeatOnlyOnceABlockHasNoneLeft)
{
    // k = 1: span 1, 65,535 parity points; a pass shows 1 + m points.
    Bytes file = test::random_bytes(50, 8);
    auto layout = *plan_layout(file.size(), 95, 0.8, default_block_budget_bytes, nullptr);
    Block_map map(layout);
    uint32_t w = map.block_pass_frames(0);
    uint64_t passes_per_cycle = 65536 / w;
    std::set<uint32_t> points;
    for (uint64_t pass = 0; pass < passes_per_cycle; pass++) {
        for (uint32_t o = 0; o < w; o++) {
            EXPECT_TRUE(points.insert(map.point(0, pass, o)).second);
        }
    }
    // The first frames of the next cycle are points seen before.
    EXPECT_EQ(points.count(map.point(0, passes_per_cycle + 1, 0)), 1u);
}

// A header announcing a large file costs the receiver only its small
// records until frames come; frames are charged as they are stored, and a
// budget that is too small refuses frames rather than overflow.
TEST(ErasureCode, DecoderMemoryFollowsWhatArrived)
{
    auto forged = *plan_layout(uint64_t(256) << 20, 585, 0.5, default_block_budget_bytes, nullptr);
    Memory_budget roomy{uint64_t(1) << 30, 0};
    auto big = make_decoder(forged, roomy);
    ASSERT_TRUE(big);
    EXPECT_LT(roomy.used, 64u << 10);

    Bytes file = test::random_bytes(1192 * 600, 9);
    auto layout = *plan_layout(file.size(), 1205, 0.5, default_block_budget_bytes, nullptr);
    std::vector<Coded> frames = encode_pass(layout, file);
    Memory_budget budget{200000, 0};
    auto decoder = make_decoder(layout, budget);
    ASSERT_TRUE(decoder);
    int refused = 0;
    for (Coded const& f : frames) {
        refused += decoder->add_frame(f.index, f.payload.data()) == Add_result::no_room;
        ASSERT_LE(budget.used, budget.limit);
    }
    EXPECT_GT(refused, 0);
    decoder.reset();
    EXPECT_EQ(budget.used, 0u);
    Memory_budget tiny{16, 0};
    EXPECT_FALSE(make_decoder(layout, tiny));
}

} // namespace
} // namespace qrbeam::erasure
