// SPDX-License-Identifier: MIT
// Code_layout: how one file is cut into coded data frames, as every header
// frame announces it, and the block arithmetic both ends share.
//
// The file is cut into D payload-sized data shards. Erasure code 2 groups
// them into B blocks of k data shards (the last few blocks hold k-1), each a
// Reed-Solomon block over GF(2^16) with 65,536 points (rs16.h). A pass of
// the sender shows every block in turn: k (or k-1) + m of its points, where
// m is the parity per pass. Pass 0 shows the data points and the first m
// parity points; each later pass goes on along the block's points where the
// last one stopped, so a looping sender shows new parity until a block has
// none left, and only then starts over. A data frame carries its block and
// point as its index: block * 65536 + point.
//
// This file knows nothing of threads, files or QR codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qrbeam::format {

enum class Code_id : uint8_t
{
    reed_solomon_gf16 = 2, // systematic Reed-Solomon over GF(2^16), additive FFT
};

// Bytes a data frame spends on anything but payload: kind, transfer id,
// frame index, CRC-32C.
constexpr uint32_t data_overhead_bytes = 13;
constexpr uint32_t min_frame_bytes = 95;   // smallest frame the format allows
constexpr uint32_t max_frame_bytes = 2953; // largest byte payload of a QR code
constexpr uint32_t block_points = 65536;   // points of one block: GF(2^16)
constexpr uint32_t max_block_span = 32768; // data points of a block, padding included
constexpr uint32_t max_blocks = 65536;     // block * 65536 + point fits 32 bits
// Most coded frames a pass may hold: with its header copies (2%) the count
// still fits the sender's int.
constexpr uint32_t max_coded_frames = 2000000000;
// One header copy opens every run of this many data-phase frames.
constexpr uint32_t header_copy_period = 50;
// Coefficients the sender holds for one block at most: the block's span
// times the payload size stays within this.
constexpr uint64_t default_block_budget_bytes = 24u << 20;

struct Code_layout
{
    Code_id code = Code_id::reed_solomon_gf16;
    uint32_t frame_bytes = 0;         // C: the capacity asked for; a data frame is 13 + P bytes
    uint64_t file_bytes = 0;          // size of the file's content
    uint32_t block_data_frames = 0;   // k: data shards of a full block
    uint32_t block_parity_frames = 0; // m: parity frames of every block in one pass
    uint32_t blocks = 0;              // B; 0 for an empty file
    uint32_t coded_frames = 0;        // data frames of one pass, header copies excluded

    // P: payload bytes of a data frame, C - 13 rounded down to an even number
    // (the code works on 16-bit symbols).
    uint32_t payload_bytes() const { return (frame_bytes - data_overhead_bytes) & ~1u; }
    uint32_t data_frame_bytes() const { return data_overhead_bytes + payload_bytes(); }
};

bool operator==(Code_layout const& a, Code_layout const& b);

// Header frames carry coded data in slices: a coded point (a row of P / 2
// symbols) is cut into at most max_slice_groups column ranges of
// slice_symbols each (the last may be narrower). Group g of every point of
// a block covers the same columns, and a receiver solves each group with
// its own set of points.
constexpr uint32_t max_slice_groups = 16;
// Symbols of one slice for payloads of payload_bytes.
uint32_t slice_symbols(uint32_t payload_bytes);
// Column groups of a payload.
uint32_t slice_groups(uint32_t payload_bytes);
// Bytes of slice group g.
uint32_t slice_bytes(uint32_t payload_bytes, uint32_t group);
// Groups a header frame of this layout carries: all of them, except for a
// file of one shard (k = 1, one block), whose groups past the file's end
// are zero in every point and are never sent. 0 for an empty file.
uint32_t live_slice_groups(Code_layout const& layout);
inline bool operator!=(Code_layout const& a, Code_layout const& b)
{
    return !(a == b);
}

// Frames of a pass: coded frames plus the header copies among them.
uint32_t data_phase_frames(uint32_t coded_frames);

// Parity frames per pass for a block of k data shards: the fewest with which
// a receiver that misses any share error_fraction of the block's frames, the
// header copies among them counted, still has k of them.
uint32_t parity_frames_for(uint32_t k, double error_fraction);

// Plans the layout of a file; error_fraction is clamped to [0.2, 0.8].
// block_budget_bytes bounds span * P, the coefficients the sender holds for
// one block. Fails, with a reason, when the file needs more blocks or coded
// frames than the format counts.
std::optional<Code_layout> plan_layout(uint64_t file_bytes, uint32_t frame_bytes,
                                       double error_fraction, uint64_t block_budget_bytes,
                                       std::string* why);

// True when an announced layout is self-consistent (every count follows from
// the others); otherwise false with a reason.
bool is_valid_layout(Code_layout const& layout, std::string* why);

// A frame's place in a pass: its block and its position among the block's
// frames of that pass.
struct Frame_place
{
    uint32_t block;
    uint32_t offset;
};

class Block_map {
  public:
    explicit Block_map(Code_layout const& layout);

    uint32_t blocks() const { return blocks_; }
    uint32_t block_data_frames(uint32_t block) const { return block < full_blocks_ ? k_ : k_ - 1; }
    // Data points with their zero padding: k rounded up to a power of two.
    uint32_t block_span(uint32_t block) const;
    // Frames of the block in one pass.
    uint32_t block_pass_frames(uint32_t block) const { return block_data_frames(block) + m_; }
    // The block's first data shard, counted over the whole file.
    uint64_t block_first_data_frame(uint32_t block) const;
    // Position in a pass of the block's first frame (blocks() gives the
    // pass's coded frames).
    uint64_t block_first_frame(uint32_t block) const;
    // Inverse of block_first_frame + offset; position < coded frames.
    Frame_place locate(uint64_t position) const;
    // The point shown at offset of the block's frames in a pass.
    uint32_t point(uint32_t block, uint64_t pass, uint32_t offset) const
    {
        return cycle_point(block, pass * block_pass_frames(block) + offset);
    }
    // Points of the block's cycle: its data points, then its parity points.
    uint64_t block_cycle(uint32_t block) const;
    // The point at a place of the block's cycle, taken modulo its length.
    uint32_t cycle_point(uint32_t block, uint64_t place) const;
    // A point the block has: a data point or a parity point.
    bool is_block_point(uint32_t block, uint32_t point) const;
    // The index a data frame carries, and back.
    static uint32_t frame_index(uint32_t block, uint32_t point) { return block << 16 | point; }
    static uint32_t block_of_index(uint32_t index) { return index >> 16; }
    static uint32_t point_of_index(uint32_t index) { return index & 0xFFFF; }

  private:
    uint32_t k_, m_, blocks_, full_blocks_;
};

} // namespace qrbeam::format
