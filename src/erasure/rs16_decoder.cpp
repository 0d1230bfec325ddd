// SPDX-License-Identifier: MIT
// The receiver's half of erasure code 2: frames of any passes, in any order,
// sorted into their blocks; a block is decoded in the call that brings its
// k-th distinct point and then holds only its data.
//
// Memory follows what arrived, not what a header announced: the per-block
// records are small and made at once, a block's point flags (8 KiB) when its
// first frame comes, each payload as it is stored, and the decoding work
// (rows up to the highest point used, at most 65,536 payloads) only for the
// call that decodes. Everything is charged to the receiver's budget; a frame
// whose storage or decoding does not fit is refused, and the block stays as
// it was.
#include "erasure/erasure_code.h"
#include "erasure/rs16.h"

#include <algorithm>

namespace qrbeam::erasure {

using format::Block_map;
using format::block_points;
using format::Code_layout;

namespace {

constexpr uint64_t block_record_bytes = 128; // a Block and its share of the vector
constexpr uint64_t point_flag_bytes = block_points / 8;

class Rs16_decoder final : public Code_decoder {
  public:
    Rs16_decoder(Code_layout const& layout, Memory_budget& budget)
        : layout_(layout), map_(layout), budget_(budget), payload_(layout.payload_bytes()),
          symbols_(payload_ / 2), blocks_(layout.blocks)
    {
        for (uint32_t b = 0; b < layout.blocks; b++) {
            needed_ += map_.block_data_frames(b);
        }
    }
    ~Rs16_decoder() override { budget_.give_back(charged_); }

    static uint64_t bookkeeping_bytes(Code_layout const& layout)
    {
        return uint64_t(layout.blocks) * block_record_bytes;
    }
    void charge_bookkeeping(uint64_t bytes) { charged_ += bytes; }

    bool is_valid_index(uint32_t index) const override
    {
        return map_.is_block_point(Block_map::block_of_index(index),
                                   Block_map::point_of_index(index));
    }

    Add_result add_frame(uint32_t index, uint8_t const* payload) override;
    uint32_t frames_seen() const override { return seen_; }
    uint32_t frames_needed() const override { return needed_; }
    bool read_file(std::function<bool(uint8_t const*, size_t)> const& sink) const override;

  private:
    struct Block
    {
        std::vector<uint8_t> has_point; // one bit per point; empty until a frame comes
        std::vector<uint32_t> points;   // points stored, in arrival order
        std::vector<uint16_t> rows;     // their payloads, as rows of symbols
        std::vector<uint8_t> data;      // the decoded data shards, once complete
        bool complete = false;
    };

    bool take(uint64_t bytes)
    {
        if (!budget_.try_take(bytes)) {
            return false;
        }
        charged_ += bytes;
        return true;
    }
    void give_back(uint64_t bytes)
    {
        budget_.give_back(bytes);
        charged_ -= bytes;
    }
    bool decode_block(uint32_t b);

    Code_layout layout_;
    Block_map map_;
    Memory_budget& budget_;
    uint32_t payload_;
    size_t symbols_;
    std::vector<Block> blocks_;
    uint64_t charged_ = 0; // taken from budget_ and not given back
    uint32_t seen_ = 0;
    uint32_t needed_ = 0;
};

Add_result Rs16_decoder::add_frame(uint32_t index, uint8_t const* payload)
{
    uint32_t b = Block_map::block_of_index(index), point = Block_map::point_of_index(index);
    Block& block = blocks_[b];
    if (block.complete) {
        return Add_result::not_needed;
    }
    if (block.has_point.empty()) {
        if (!take(point_flag_bytes)) {
            return Add_result::no_room;
        }
        block.has_point.assign(point_flag_bytes, 0);
    }
    if (block.has_point[point / 8] >> (point % 8) & 1) {
        return Add_result::duplicate;
    }
    if (!take(payload_)) {
        return Add_result::no_room;
    }
    block.points.push_back(point);
    block.rows.resize(block.points.size() * symbols_);
    rs16::payload_to_row(payload, payload_,
                         block.rows.data() + (block.points.size() - 1) * symbols_);
    if (block.points.size() == map_.block_data_frames(b) && !decode_block(b)) {
        block.points.pop_back();
        block.rows.resize(block.points.size() * symbols_);
        give_back(payload_);
        return Add_result::no_room;
    }
    block.has_point[point / 8] |= uint8_t(1u << (point % 8));
    seen_++;
    needed_--;
    return Add_result::added;
}

// Decodes a block that has k points; false, with the block unchanged, when
// the decoding work does not fit the budget. The stored rows make way for
// the data, which take the same room.
bool Rs16_decoder::decode_block(uint32_t b)
{
    Block& block = blocks_[b];
    uint32_t k = map_.block_data_frames(b);
    uint64_t work =
        uint64_t(rs16::decode_work_rows(k, block.points)) * payload_ + uint64_t(k) * symbols_ * 2;
    if (!take(work)) {
        return false;
    }
    std::vector<uint16_t> data(size_t(k) * symbols_);
    rs16::decode(k, block.points, {block.rows.data(), symbols_, symbols_},
                 {data.data(), symbols_, symbols_});
    block.data.resize(size_t(k) * payload_);
    for (uint32_t i = 0; i < k; i++) {
        rs16::row_to_payload(data.data() + size_t(i) * symbols_, payload_,
                             block.data.data() + size_t(i) * payload_);
    }
    give_back(work);
    block.points = {};
    block.rows = {};
    block.has_point = {};
    give_back(point_flag_bytes);
    block.complete = true;
    return true;
}

bool Rs16_decoder::read_file(std::function<bool(uint8_t const*, size_t)> const& sink) const
{
    if (needed_ != 0) {
        return false;
    }
    uint64_t left = layout_.file_bytes;
    for (Block const& block : blocks_) {
        auto bytes = size_t(std::min<uint64_t>(left, block.data.size()));
        if (bytes > 0 && !sink(block.data.data(), bytes)) {
            return false;
        }
        left -= bytes;
    }
    return left == 0;
}

} // namespace

std::unique_ptr<Code_decoder> make_decoder(Code_layout const& layout, Memory_budget& budget)
{
    if (!is_valid_layout(layout, nullptr)) {
        return nullptr;
    }
    uint64_t bookkeeping = Rs16_decoder::bookkeeping_bytes(layout);
    if (!budget.try_take(bookkeeping)) {
        return nullptr;
    }
    auto decoder = std::make_unique<Rs16_decoder>(layout, budget);
    decoder->charge_bookkeeping(bookkeeping);
    return decoder;
}

} // namespace qrbeam::erasure
