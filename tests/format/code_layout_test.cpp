// SPDX-License-Identifier: MIT
// Layout planning: every planned layout is valid and keeps its promise
// (a block survives losing the share e of its frames, header copies
// counted), blocks stay within the memory budget and the field, and the
// block map is a bijection between pass positions and (block, point).
#include "format/code_layout.h"

#include <gtest/gtest.h>
#include <set>

namespace qrbeam::format {
namespace {

TEST(CodeLayout, PlannedLayoutsKeepTheirPromises)
{
    for (uint32_t frame_bytes : {95u, 586u, 1205u}) {
        // The mask rounds the payload down to an even number of bytes, so an odd remainder gives
        // up its last byte; 586 is in the list to take that path.
        uint64_t payload = (frame_bytes - data_overhead_bytes) & ~1u;
        for (double e : {0.2, 0.35, 0.5, 0.8}) {
            // The sizes sit on both sides of one full payload, where the frame count steps from 1
            // to 2, then go on to files that need many blocks.
            for (uint64_t size : {uint64_t(0), uint64_t(1), payload - 1, payload, payload + 1,
                                  payload * 32768 + 3, uint64_t(50) << 20, uint64_t(6) << 30}) {
                SCOPED_TRACE(testing::Message()
                             << "frame " << frame_bytes << " e " << e << " size " << size);
                std::string why;
                auto l = plan_layout(size, frame_bytes, e, default_block_budget_bytes, &why);
                ASSERT_TRUE(l) << why;
                ASSERT_TRUE(is_valid_layout(*l, &why)) << why;
                EXPECT_EQ(l->payload_bytes(), payload);
                // An empty file still gets a valid layout, but one with no coded frames, so the
                // block checks below have nothing to look at.
                if (size == 0) {
                    EXPECT_EQ(l->coded_frames, 0u);
                    continue;
                }
                Block_map map(*l);
                uint32_t k = l->block_data_frames, m = l->block_parity_frames;
                EXPECT_LE(uint64_t(map.block_span(0)) * payload, default_block_budget_bytes);
                // Parity points start at the block's span, so the highest point used is span + m -
                // 1 and has to stay below block_points.
                EXPECT_LE(map.block_span(0) + m, block_points);
                // A block may carry one data frame fewer than k with the same parity, so both
                // sizes are checked; the guard skips the empty block that k = 1 would give.
                for (uint32_t kb : {k, k - 1}) {
                    if (kb > 0) {
                        uint32_t w = kb + m;
                        // One header copy is counted per 49 coded frames, rounded up, and every
                        // loss is charged to coded frames. With w = 98 and e = 0.5 that is 98 + 2
                        // = 100 sent and 50 missed, so 48 must be enough. The 1e-9 keeps a product
                        // just under a whole number from being cut down by one.
                        auto missed = uint32_t(e * (w + (w + 48) / 49) + 1e-9);
                        EXPECT_GE(w - missed, kb) << "k " << kb;
                    }
                }
            }
        }
    }
}

TEST(CodeLayout, FileNeedingMoreFramesThanTheFormatCountsIsRefused)
{
    std::string why;
    // 2^40 bytes in 82-byte payloads is over 13 billion data frames, more than a 32-bit count
    // holds; 1192-byte payloads need under a billion, which leaves room for parity at 0.2.
    EXPECT_FALSE(plan_layout(uint64_t(1) << 40, 95, 0.8, default_block_budget_bytes, &why));
    EXPECT_NE(why.find("too large"), std::string::npos) << why;
    EXPECT_TRUE(plan_layout(uint64_t(1) << 40, 1205, 0.2, default_block_budget_bytes, &why)) << why;
}

TEST(CodeLayout, BlockMapIsABijection)
{
    struct Case
    {
        uint64_t size;
        uint32_t frame_bytes;
        double e;
        uint64_t budget;
    };
    // One block; several with short ones at the end; k = 1.
    Case const cases[] = {
        {82 * 1000 + 5, 95, 0.5, default_block_budget_bytes},
        {1192 * 700, 1205, 0.2, 1192 * 64},
        {82 * 3, 95, 0.8, 82},
        {82 * 254 * 7 + 1, 95, 0.2, 82 * 256},
    };
    for (Case const& c : cases) {
        auto l = *plan_layout(c.size, c.frame_bytes, c.e, c.budget, nullptr);
        SCOPED_TRACE(testing::Message() << "blocks " << l.blocks << " k " << l.block_data_frames);
        Block_map map(l);
        for (uint64_t pass : {0, 1, 7}) {
            std::set<uint32_t> indices;
            uint64_t data = 0;
            for (uint32_t b = 0; b < l.blocks; b++) {
                EXPECT_EQ(map.block_first_data_frame(b), data);
                data += map.block_data_frames(b);
                for (uint32_t o = 0; o < map.block_pass_frames(b); o++) {
                    // locate() must undo block_first_frame(b) + o, giving back the same block and
                    // offset.
                    Frame_place place = map.locate(map.block_first_frame(b) + o);
                    ASSERT_EQ(place.block, b);
                    ASSERT_EQ(place.offset, o);
                    uint32_t point = map.point(b, pass, o);
                    ASSERT_TRUE(map.is_block_point(b, point)) << point;
                    if (pass == 0) {
                        // The data points first, then parity from the span.
                        uint32_t kb = map.block_data_frames(b);
                        ASSERT_EQ(point, o < kb ? o : map.block_span(b) + o - kb);
                    }
                    indices.insert(Block_map::frame_index(b, point));
                }
            }
            // The set drops repeats, so its size reaches coded_frames only if no two positions of
            // the pass share a frame index.
            EXPECT_EQ(indices.size(), l.coded_frames) << "pass " << pass;
            // One past the last block is a valid argument here and gives the end of the pass.
            EXPECT_EQ(map.block_first_frame(l.blocks), l.coded_frames);
        }
        EXPECT_FALSE(map.is_block_point(l.blocks, 0));
    }
}

} // namespace
} // namespace qrbeam::format
