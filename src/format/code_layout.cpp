// SPDX-License-Identifier: MIT
// Layout planning and the block arithmetic of code_layout.h. Every count is
// worked out in 64 bits and checked before it is narrowed: a header from the
// air is as likely to hold nonsense as a real layout.
#include "format/code_layout.h"

#include "format/sender_settings.h"

#include <algorithm>
#include <cmath>

namespace qrbeam::format {

namespace {

static_assert(sender_frame_capacity.min >= static_cast<int>(min_frame_bytes) &&
                  sender_frame_capacity.max <= static_cast<int>(max_frame_bytes),
              "the sender's frames fit the format");

// The sender's -e range, as a fraction.
constexpr double min_error_fraction = sender_error_percent.min / 100.0;
constexpr double max_error_fraction = sender_error_percent.max / 100.0;

double clamp_error_fraction(double e)
{
    if (!(e >= min_error_fraction)) { // NaN too
        return e > max_error_fraction ? max_error_fraction : min_error_fraction;
    }
    return std::min(e, max_error_fraction);
}

uint64_t ceil_div(uint64_t a, uint64_t b)
{
    return a / b + (a % b != 0);
}

uint32_t power_of_two_at_least(uint32_t x)
{
    uint32_t p = 1;
    while (p < x) {
        p <<= 1;
    }
    return p;
}

// Parity points a block has room for besides its data points.
uint32_t parity_room(uint32_t k)
{
    return block_points - power_of_two_at_least(std::max<uint32_t>(k, 1));
}

bool fail(std::string* why, std::string text)
{
    if (why) {
        *why = std::move(text);
    }
    return false;
}

} // namespace

bool operator==(Code_layout const& a, Code_layout const& b)
{
    return a.code == b.code && a.frame_bytes == b.frame_bytes && a.file_bytes == b.file_bytes &&
           a.block_data_frames == b.block_data_frames &&
           a.block_parity_frames == b.block_parity_frames && a.blocks == b.blocks &&
           a.coded_frames == b.coded_frames;
}

uint32_t slice_symbols(uint32_t payload_bytes)
{
    uint32_t symbols = payload_bytes / 2;
    return std::max<uint32_t>(1, uint32_t(ceil_div(symbols, max_slice_groups)));
}

uint32_t slice_groups(uint32_t payload_bytes)
{
    return uint32_t(ceil_div(payload_bytes / 2, slice_symbols(payload_bytes)));
}

uint32_t slice_bytes(uint32_t payload_bytes, uint32_t group)
{
    uint32_t width = slice_symbols(payload_bytes), symbols = payload_bytes / 2;
    uint32_t first = group * width;
    return first >= symbols ? 0 : 2 * std::min(width, symbols - first);
}

uint32_t live_slice_groups(Code_layout const& layout)
{
    uint32_t payload = layout.payload_bytes();
    if (layout.blocks == 0) {
        return 0;
    }
    if (layout.blocks == 1 && layout.block_data_frames == 1) {
        return uint32_t(ceil_div(layout.file_bytes, 2 * slice_symbols(payload)));
    }
    return slice_groups(payload);
}

uint32_t data_phase_frames(uint32_t coded_frames)
{
    uint64_t copies = std::max<uint64_t>(1, ceil_div(coded_frames, header_copy_period - 1));
    return uint32_t(coded_frames + copies);
}

// With w = k + m frames of the block and c = ceil(w / 49) header copies
// around them, a receiver that misses floor(e (w + c)) frames, all of them
// coded ones at worst, must keep k: w - floor(e (w + c)) >= k. The epsilon
// keeps exact products such as 0.5 * 200 from rounding up.
uint32_t parity_frames_for(uint32_t k, double error_fraction)
{
    double e = clamp_error_fraction(error_fraction);
    // Start a little below the continuous solution w (1 - e - e/49) = k.
    double w_real = k / (1.0 - e - e / (header_copy_period - 1));
    auto m = uint64_t(std::max(0.0, std::floor(w_real) - k - 2.0));
    for (;; m++) {
        uint64_t w = k + m;
        uint64_t copies = ceil_div(w, header_copy_period - 1);
        auto missed = uint64_t(std::floor(e * double(w + copies) + 1e-9));
        if (w >= k + missed) {
            return uint32_t(m);
        }
    }
}

std::optional<Code_layout> plan_layout(uint64_t file_bytes, uint32_t frame_bytes,
                                       double error_fraction, uint64_t block_budget_bytes,
                                       std::string* why)
{
    if (frame_bytes < min_frame_bytes || frame_bytes > max_frame_bytes) {
        fail(why, "frame size " + std::to_string(frame_bytes) + " out of range");
        return std::nullopt;
    }
    Code_layout layout;
    layout.frame_bytes = frame_bytes;
    layout.file_bytes = file_bytes;
    uint64_t data_frames = ceil_div(file_bytes, layout.payload_bytes());
    if (data_frames == 0) {
        return layout;
    }

    // The largest block: its span within the budget and the field, and room
    // for a pass's parity besides its data points.
    uint32_t span_cap = max_block_span;
    while (span_cap > 1 && uint64_t(span_cap) * layout.payload_bytes() > block_budget_bytes) {
        span_cap >>= 1;
    }
    // Parity grows with k and the room shrinks: the largest k that fits, by
    // bisection.
    uint32_t k_max = 1, k_over = span_cap + 1;
    while (k_over - k_max > 1) {
        uint32_t k = k_max + (k_over - k_max) / 2;
        bool fits = parity_frames_for(k, error_fraction) <= parity_room(k);
        (fits ? k_max : k_over) = k;
    }
    uint64_t blocks = ceil_div(data_frames, k_max);
    auto k = uint32_t(ceil_div(data_frames, blocks));
    uint32_t m = parity_frames_for(k, error_fraction);
    uint64_t coded = data_frames + blocks * m;
    if (blocks > max_blocks || coded > max_coded_frames) {
        fail(why, "too large: " + std::to_string(coded) + " data frames, at most " +
                      std::to_string(max_coded_frames));
        return std::nullopt;
    }
    layout.block_data_frames = k;
    layout.block_parity_frames = m;
    layout.blocks = uint32_t(blocks);
    layout.coded_frames = uint32_t(coded);
    return layout;
}

bool is_valid_layout(Code_layout const& l, std::string* why)
{
    if (l.code != Code_id::reed_solomon_gf16) {
        return fail(why, "unknown code " + std::to_string(int(l.code)));
    }
    if (l.frame_bytes < min_frame_bytes || l.frame_bytes > max_frame_bytes) {
        return fail(why, "frame size " + std::to_string(l.frame_bytes) + " out of range");
    }
    uint64_t data_frames = ceil_div(l.file_bytes, l.payload_bytes());
    uint64_t k = l.block_data_frames, m = l.block_parity_frames, blocks = l.blocks;
    if (data_frames == 0) {
        if (k != 0 || m != 0 || blocks != 0 || l.coded_frames != 0) {
            return fail(why, "blocks announced for an empty file");
        }
        return true;
    }
    if (data_frames > max_coded_frames) {
        return fail(why, "file size " + std::to_string(l.file_bytes) + " too large");
    }
    if (k < 1 || k > max_block_span || m > parity_room(uint32_t(k))) {
        return fail(why, "block of " + std::to_string(k) + "+" + std::to_string(m) + " frames");
    }
    if (blocks < 1 || blocks > max_blocks || blocks > data_frames ||
        ceil_div(data_frames, blocks) != k) {
        return fail(why, std::to_string(blocks) + " blocks of " + std::to_string(k) +
                             " do not hold " + std::to_string(data_frames) + " data frames");
    }
    if (data_frames + blocks * m != l.coded_frames || l.coded_frames > max_coded_frames) {
        return fail(why,
                    "frame count " + std::to_string(l.coded_frames) + " does not match the blocks");
    }
    return true;
}

Block_map::Block_map(Code_layout const& l)
    : k_(l.block_data_frames), m_(l.block_parity_frames), blocks_(l.blocks), full_blocks_(0)
{
    if (blocks_ == 0) {
        return;
    }
    uint64_t data_frames = ceil_div(l.file_bytes, l.payload_bytes());
    full_blocks_ = uint32_t(data_frames - uint64_t(blocks_) * (k_ - 1));
}

uint32_t Block_map::block_span(uint32_t block) const
{
    return power_of_two_at_least(std::max<uint32_t>(block_data_frames(block), 1));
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

Frame_place Block_map::locate(uint64_t position) const
{
    uint64_t full_frames = uint64_t(full_blocks_) * (k_ + m_);
    if (position < full_frames) {
        return {uint32_t(position / (k_ + m_)), uint32_t(position % (k_ + m_))};
    }
    uint64_t rest = position - full_frames, w = k_ + m_ - 1;
    return {full_blocks_ + uint32_t(rest / w), uint32_t(rest % w)};
}

uint64_t Block_map::block_cycle(uint32_t block) const
{
    return uint64_t(block_data_frames(block)) + (block_points - block_span(block));
}

// The block's points in the order passes show them: the data points, then
// the parity points from span up; passes follow each other along it.
uint32_t Block_map::cycle_point(uint32_t block, uint64_t place) const
{
    uint32_t k = block_data_frames(block), span = block_span(block);
    uint64_t i = place % block_cycle(block);
    return i < k ? uint32_t(i) : uint32_t(span + (i - k));
}

bool Block_map::is_block_point(uint32_t block, uint32_t point) const
{
    return block < blocks_ && point < block_points &&
           (point < block_data_frames(block) || point >= block_span(block));
}

} // namespace qrbeam::format
