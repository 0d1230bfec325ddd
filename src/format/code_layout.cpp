// SPDX-License-Identifier: MIT
// Layout planning and the block arithmetic of code_layout.h. Every count is
// worked out in 64 bits and checked before it is narrowed: a header from the
// air is as likely to hold nonsense as a real layout.
#include "code_layout.h"

#include <algorithm>
#include <cmath>

namespace qrbeam::frame {

bool operator==(Code_layout const& a, Code_layout const& b)
{
    return a.code == b.code && a.frame_bytes == b.frame_bytes && a.file_bytes == b.file_bytes &&
           a.block_data_frames == b.block_data_frames &&
           a.block_parity_frames == b.block_parity_frames && a.blocks == b.blocks &&
           a.group_blocks == b.group_blocks && a.coded_frames == b.coded_frames;
}

static double clamp_error_fraction(double e)
{
    if (!(e >= 0.2)) // NaN too
        return e > 0.8 ? 0.8 : 0.2;
    return std::min(e, 0.8);
}

uint32_t parity_frames_for(uint32_t k, double error_fraction)
{
    // m >= e (k + m)  <=>  m >= e k / (1 - e); the epsilon keeps exact
    // quotients such as 0.5 * 127 / 0.5 from rounding up.
    double e = clamp_error_fraction(error_fraction);
    return uint32_t(std::ceil(e * k / (1.0 - e) - 1e-9));
}

static uint64_t ceil_div(uint64_t a, uint64_t b)
{
    return a / b + (a % b != 0);
}

// Coded frames of B blocks of k (the last B*k - D of them k-1) plus m shards.
static uint64_t coded_frames_of(uint64_t data_frames, uint64_t k, uint64_t m, uint64_t blocks)
{
    return blocks * (k + m) - (blocks * k - data_frames);
}

std::optional<Code_layout> plan_layout(uint64_t file_bytes, uint32_t frame_bytes,
                                       double error_fraction, uint64_t group_budget_bytes,
                                       std::string* why)
{
    if (frame_bytes < min_frame_bytes || frame_bytes > max_frame_bytes) {
        if (why)
            *why = "frame size " + std::to_string(frame_bytes) + " out of range";
        return std::nullopt;
    }
    Code_layout layout;
    layout.frame_bytes = frame_bytes;
    layout.file_bytes = file_bytes;
    uint64_t data_frames = ceil_div(file_bytes, layout.payload_bytes());
    if (data_frames == 0)
        return layout;

    uint32_t k_max = max_block_frames - 1;
    while (k_max > 1 && k_max + parity_frames_for(k_max, error_fraction) > max_block_frames)
        k_max--;
    uint64_t blocks = ceil_div(data_frames, k_max);
    uint32_t k = uint32_t(ceil_div(data_frames, blocks));
    uint32_t m = parity_frames_for(k, error_fraction);
    uint64_t coded = coded_frames_of(data_frames, k, m, blocks);
    if (coded > max_coded_frames) {
        if (why)
            *why = "too large: " + std::to_string(coded) + " data frames, at most " +
                   std::to_string(max_coded_frames);
        return std::nullopt;
    }
    uint64_t block_bytes = uint64_t(k + m) * layout.payload_bytes();
    uint64_t group = std::max<uint64_t>(1, group_budget_bytes / block_bytes);
    layout.block_data_frames = k;
    layout.block_parity_frames = m;
    layout.blocks = uint32_t(blocks);
    layout.group_blocks = uint32_t(std::min<uint64_t>({group, blocks, max_group_blocks}));
    layout.coded_frames = uint32_t(coded);
    return layout;
}

static bool fail(std::string* why, std::string text)
{
    if (why)
        *why = std::move(text);
    return false;
}

bool is_valid_layout(Code_layout const& l, std::string* why)
{
    if (l.code != Code_id::reed_solomon_cauchy)
        return fail(why, "unknown code " + std::to_string(int(l.code)));
    if (l.frame_bytes < min_frame_bytes || l.frame_bytes > max_frame_bytes)
        return fail(why, "frame size " + std::to_string(l.frame_bytes) + " out of range");
    if (l.group_blocks < 1 || l.group_blocks > max_group_blocks)
        return fail(why, "group of " + std::to_string(l.group_blocks) + " blocks");
    uint64_t data_frames = ceil_div(l.file_bytes, l.payload_bytes());
    uint64_t k = l.block_data_frames, m = l.block_parity_frames, blocks = l.blocks;
    if (data_frames == 0) {
        if (k != 0 || m != 0 || blocks != 0 || l.coded_frames != 0)
            return fail(why, "blocks announced for an empty file");
        return true;
    }
    if (data_frames > max_coded_frames)
        return fail(why, "file size " + std::to_string(l.file_bytes) + " too large");
    if (k < 1 || k + m > max_block_frames)
        return fail(why, "block of " + std::to_string(k) + "+" + std::to_string(m) + " frames");
    if (blocks < 1 || blocks > data_frames || ceil_div(data_frames, blocks) != k)
        return fail(why, std::to_string(blocks) + " blocks of " + std::to_string(k) +
                             " do not hold " + std::to_string(data_frames) + " data frames");
    if (coded_frames_of(data_frames, k, m, blocks) != l.coded_frames)
        return fail(why,
                    "frame count " + std::to_string(l.coded_frames) + " does not match the blocks");
    if (l.coded_frames > max_coded_frames)
        return fail(why, "frame count " + std::to_string(l.coded_frames) + " too large");
    return true;
}

Block_map::Block_map(Code_layout const& l)
    : k_(l.block_data_frames), m_(l.block_parity_frames), blocks_(l.blocks), full_blocks_(0),
      group_blocks_(std::max<uint32_t>(1, l.group_blocks)), group_count_(0)
{
    if (blocks_ == 0)
        return;
    uint64_t data_frames = ceil_div(l.file_bytes, l.payload_bytes());
    full_blocks_ = uint32_t(blocks_ - (uint64_t(blocks_) * k_ - data_frames));
    group_count_ = uint32_t(ceil_div(blocks_, group_blocks_));
}

uint64_t Block_map::block_first_data_frame(uint32_t block) const
{
    uint64_t b = block;
    return b * k_ - (b > full_blocks_ ? b - full_blocks_ : 0);
}

uint64_t Block_map::block_first_frame(uint32_t block) const
{
    uint64_t b = block;
    return b * (k_ + m_) - (b > full_blocks_ ? b - full_blocks_ : 0);
}

uint64_t Block_map::group_first_frame(uint32_t group) const
{
    return block_first_frame(
        uint32_t(std::min<uint64_t>(uint64_t(group) * group_blocks_, blocks_)));
}

uint32_t Block_map::group_block_count(uint32_t group) const
{
    uint32_t first = group_first_block(group);
    return std::min(group_blocks_, blocks_ - first);
}

// Within a group, frames go row by row: position 0 of every block of the
// group, then position 1, and so on. Only the last row is short: short
// blocks (k-1 data shards) come last and lack position k + m - 1.
uint64_t Block_map::frame_index(uint32_t block, uint32_t position) const
{
    uint32_t group = block / group_blocks_;
    uint32_t column = block - group_first_block(group);
    return group_first_frame(group) + uint64_t(position) * group_block_count(group) + column;
}

Frame_place Block_map::locate(uint64_t index) const
{
    uint32_t n = k_ + m_;
    uint32_t group = uint32_t(index / (uint64_t(group_blocks_) * n));
    while (group + 1 < group_count_ && group_first_frame(group + 1) <= index)
        group++;
    uint64_t local = index - group_first_frame(group);
    uint32_t columns = group_block_count(group);
    uint32_t first = group_first_block(group);
    if (local < uint64_t(n - 1) * columns)
        return {first + uint32_t(local % columns), uint32_t(local / columns), group};
    return {first + uint32_t(local - uint64_t(n - 1) * columns), n - 1, group};
}

} // namespace qrbeam::frame
