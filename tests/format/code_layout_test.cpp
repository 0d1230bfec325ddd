// SPDX-License-Identifier: MIT
// Layout planning: every planned layout is valid, every block can lose the
// promised share of its frames, groups respect their budget, and the block
// map is a bijection between frame indices and (block, position).
#include "code_layout.h"

#include <gtest/gtest.h>
#include <set>

namespace qrbeam::frame {
namespace {

TEST(CodeLayout, PlannedLayoutsKeepTheirPromises)
{
    uint64_t const budget = 1u << 20;
    for (uint32_t frame_bytes : {95u, 585u, 1205u}) {
        uint64_t payload = frame_bytes - data_overhead_bytes;
        for (double e : {0.2, 0.35, 0.5, 0.8}) {
            for (uint64_t size : {uint64_t(0), uint64_t(1), payload - 1, payload, payload + 1,
                                  payload * 254 + 3, uint64_t(5) << 20, uint64_t(6) << 30}) {
                SCOPED_TRACE(testing::Message()
                             << "frame " << frame_bytes << " e " << e << " size " << size);
                std::string why;
                auto l = plan_layout(size, frame_bytes, e, budget, &why);
                ASSERT_TRUE(l) << why;
                ASSERT_TRUE(is_valid_layout(*l, &why)) << why;
                if (size == 0) {
                    EXPECT_EQ(l->coded_frames, 0u);
                    continue;
                }
                uint32_t k = l->block_data_frames, m = l->block_parity_frames;
                EXPECT_LE(k + m, max_block_frames);
                // A block of k or k-1 data shards survives losing e of its frames.
                for (uint32_t kb : {k, k - 1}) {
                    if (kb > 0) {
                        EXPECT_LE(uint32_t(e * (kb + m) + 1e-9), m) << "k " << kb;
                    }
                }
                EXPECT_TRUE(l->group_blocks == 1 || l->group_blocks * (k + m) * payload <= budget);
            }
        }
    }
}

TEST(CodeLayout, FileNeedingMoreFramesThanAnIntIsRefused)
{
    std::string why;
    EXPECT_FALSE(plan_layout(uint64_t(1) << 40, 95, 0.8, 8u << 20, &why));
    EXPECT_NE(why.find("too large"), std::string::npos) << why;
    EXPECT_TRUE(plan_layout(uint64_t(1) << 40, 1205, 0.2, 8u << 20, &why)) << why;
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
    // Short blocks, several groups, a last group smaller than the others.
    Case const cases[] = {
        {82 * 1000 + 5, 95, 0.5, 40000},
        {1192 * 700, 1205, 0.2, 1},
        {82 * 3, 95, 0.8, 8u << 20},
        {82 * 254 * 7 + 1, 95, 0.2, 100000},
    };
    for (Case const& c : cases) {
        auto l = *plan_layout(c.size, c.frame_bytes, c.e, c.budget, nullptr);
        SCOPED_TRACE(testing::Message() << "blocks " << l.blocks << " k " << l.block_data_frames
                                        << " group " << l.group_blocks);
        Block_map map(l);
        std::set<uint64_t> indices;
        uint64_t data = 0;
        for (uint32_t b = 0; b < l.blocks; b++) {
            EXPECT_EQ(map.block_first_data_frame(b), data);
            data += map.block_data_frames(b);
            for (uint32_t p = 0; p < map.block_frames(b); p++) {
                uint64_t index = map.frame_index(b, p);
                ASSERT_LT(index, l.coded_frames);
                indices.insert(index);
                Frame_place place = map.locate(index);
                ASSERT_EQ(place.block, b);
                ASSERT_EQ(place.position, p);
                ASSERT_EQ(place.group, b / l.group_blocks);
            }
        }
        EXPECT_EQ(indices.size(), l.coded_frames);
        EXPECT_EQ(map.group_first_frame(map.group_count()), l.coded_frames);
    }
}

} // namespace
} // namespace qrbeam::frame
