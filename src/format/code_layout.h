// SPDX-License-Identifier: MIT
// Code_layout: how one file is cut into coded data frames, as every header
// frame announces it, and the block arithmetic both ends share.
//
// The file is cut into D payload-sized data shards. The erasure code groups
// them into B blocks of k data shards (the last few blocks hold k-1) plus m
// parity shards each; the blocks are sent group by group, G blocks to a
// group, round-robin across the group's blocks, so a burst of missed frames
// spreads over G blocks while the sender only ever holds one group or two.
// This file knows nothing of threads, files or QR codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qrbeam::frame {

enum class Code_id : uint8_t
{
    reed_solomon_cauchy = 1, // systematic Reed-Solomon over GF(2^8), Cauchy matrix
};

// Bytes a data frame spends on anything but payload: kind, transfer id,
// frame index, CRC-32C.
constexpr uint32_t data_overhead_bytes = 13;
constexpr uint32_t min_frame_bytes = 95;   // smallest frame the format allows
constexpr uint32_t max_frame_bytes = 2953; // largest byte payload of a QR code
constexpr uint32_t max_block_frames = 255; // GF(2^8): data plus parity shards per block
constexpr uint32_t max_group_blocks = 65535;
// Most data frames a file may need: with its header copies (2%) the count
// still fits the sender's int.
constexpr uint32_t max_coded_frames = 2000000000;

struct Code_layout
{
    Code_id code = Code_id::reed_solomon_cauchy;
    uint32_t frame_bytes = 0;         // bytes of one data frame, overhead included
    uint64_t file_bytes = 0;          // size of the file's content
    uint32_t block_data_frames = 0;   // k: data shards of a full block
    uint32_t block_parity_frames = 0; // m: parity shards of every block
    uint32_t blocks = 0;              // B; 0 for an empty file
    uint32_t group_blocks = 1;        // G: blocks interleaved together
    uint32_t coded_frames = 0;        // data frames sent per pass, header copies excluded

    uint32_t payload_bytes() const { return frame_bytes - data_overhead_bytes; }
};

bool operator==(Code_layout const& a, Code_layout const& b);
inline bool operator!=(Code_layout const& a, Code_layout const& b)
{
    return !(a == b);
}

// Parity shards a block of k data shards needs to survive the loss of the
// share error_fraction of its k + m frames.
uint32_t parity_frames_for(uint32_t k, double error_fraction);

// Plans the layout of a file; error_fraction is clamped to [0.2, 0.8].
// group_budget_bytes bounds the coded bytes of one group. Fails, with a
// reason, when the file needs more coded frames than an int counts.
std::optional<Code_layout> plan_layout(uint64_t file_bytes, uint32_t frame_bytes,
                                       double error_fraction, uint64_t group_budget_bytes,
                                       std::string* why);

// True when an announced layout is self-consistent (every count follows from
// the others); otherwise false with a reason.
bool is_valid_layout(Code_layout const& layout, std::string* why);

// Where a frame index sits: block, position in the block (data shards first,
// then parity), and the block's group. Only for valid layouts.
struct Frame_place
{
    uint32_t block;
    uint32_t position;
    uint32_t group;
};

class Block_map {
  public:
    explicit Block_map(Code_layout const& layout);

    uint32_t group_count() const { return group_count_; }
    uint32_t block_data_frames(uint32_t block) const { return block < full_blocks_ ? k_ : k_ - 1; }
    uint32_t block_frames(uint32_t block) const { return block_data_frames(block) + m_; }
    uint32_t parity_frames() const { return m_; }
    // The block's first data shard, counted over the whole file.
    uint64_t block_first_data_frame(uint32_t block) const;
    // Frames sent before block b, and before group g (group_count() included).
    uint64_t block_first_frame(uint32_t block) const;
    uint64_t group_first_frame(uint32_t group) const;
    uint32_t group_first_block(uint32_t group) const { return group * group_blocks_; }
    uint32_t group_block_count(uint32_t group) const;
    // Index of the frame at (block, position) in the send order.
    uint64_t frame_index(uint32_t block, uint32_t position) const;
    // Inverse of frame_index; index < coded_frames.
    Frame_place locate(uint64_t index) const;

  private:
    uint32_t k_, m_, blocks_, full_blocks_, group_blocks_, group_count_;
};

} // namespace qrbeam::frame
