// SPDX-License-Identifier: MIT
// The decoder fed slices of points (one column group each), as header
// frames bring them: each group is solved from its own points, and a group
// short of points holds the block back while slices of the others are not
// needed.
#include "common/random_data.h"
#include "erasure/erasure_code.h"
#include "format/frame_format.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace qrbeam {
namespace {

using test::Bytes;

// A decoder fed the slices of a block's points, all groups but one
// complete: the block waits for that group alone; slices of the complete
// groups are not needed, and the missing group's k-th point completes it.
TEST(SliceDecoding, AGroupShortOfPointsWaitsAndTheOthersDoNotHoldItBack)
{
    Bytes file = test::random_bytes(5000, 9);
    auto layout = *format::plan_layout(file.size(), 585, 0.5, 8u << 20, nullptr);
    uint32_t const k = layout.block_data_frames, payload = layout.payload_bytes();
    uint32_t const groups = format::live_slice_groups(layout), short_group = 5;
    ASSERT_EQ(layout.blocks, 1u);
    ASSERT_GT(groups, short_group);
    auto encoder = erasure::make_encoder(layout);
    erasure::File_reader read = [&](uint64_t offset, size_t bytes, uint8_t* dst) {
        std::copy_n(file.begin() + long(offset), bytes, dst);
        return true;
    };
    uint64_t const first_place = layout.coded_frames; // past pass 0's data phase
    Bytes points;
    ASSERT_TRUE(encoder->encode_places(first_place, k + 1, read, points));
    format::Block_map map(layout);
    auto index_of = [&](uint32_t i) {
        return format::Block_map::frame_index(0, map.cycle_point(0, first_place + i));
    };
    auto slice_of = [&](uint32_t i, uint32_t g) {
        return points.data() + size_t(i) * payload + g * format::slice_symbols(payload) * 2;
    };

    erasure::Memory_budget budget{64u << 20, 0};
    auto decoder = erasure::make_decoder(layout, budget);
    for (uint32_t i = 0; i < k; i++) {
        for (uint32_t g = 0; g < groups; g++) {
            if (g == short_group && i == 0)
                continue; // this group has one point fewer
            ASSERT_EQ(decoder->add_slice(index_of(i), g, slice_of(i, g)),
                      erasure::Add_result::added);
        }
    }
    EXPECT_FALSE(decoder->has_ready_block());
    EXPECT_EQ(decoder->frames_needed(), 1u);
    EXPECT_EQ(decoder->add_slice(index_of(k), 0, slice_of(k, 0)), erasure::Add_result::not_needed);
    EXPECT_EQ(decoder->add_slice(index_of(1), short_group, slice_of(1, short_group)),
              erasure::Add_result::duplicate);
    EXPECT_EQ(decoder->add_slice(index_of(k), short_group, slice_of(k, short_group)),
              erasure::Add_result::added);
    ASSERT_TRUE(decoder->has_ready_block());
    ASSERT_TRUE(erasure::decode_ready_blocks(*decoder));
    Bytes out;
    ASSERT_TRUE(decoder->read_file([&](uint8_t const* p, size_t n) {
        out.insert(out.end(), p, p + n);
        return true;
    }));
    EXPECT_EQ(out, file);
}

} // namespace
} // namespace qrbeam
