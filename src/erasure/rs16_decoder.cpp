// SPDX-License-Identifier: MIT
// The receiver's half of erasure code 2: frames of any passes, in any order,
// sorted into their blocks. A block that reaches its k-th distinct point is
// ready; its decoding goes out as a job (take_job), runs wherever the caller
// likes (run_decode_job) and comes back (finish_job), after which the block
// holds only its data. The frame path never decodes.
//
// Memory follows what arrived, not what a header announced: the per-block
// records are small and made at once, a block's point flags (8 KiB) while it
// collects frames, each payload as it is stored, and the decoding work (rows
// up to the highest point used, at most 65,536 payloads) while its job is
// out. Everything is charged to the receiver's budget; a frame whose storage
// does not fit is refused, and a job whose work does not fit is not handed
// out (the block stays ready).
#include "erasure/erasure_code.h"
#include "erasure/rs16.h"

#include <algorithm>
#include <deque>
#include <utility>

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
    uint32_t blocks_decoding() const override { return decoding_; }
    bool has_ready_block() const override { return !ready_.empty(); }
    bool take_job(Decode_job& job) override;
    void finish_job(Decode_job&& job) override;
    bool read_file(std::function<bool(uint8_t const*, size_t)> const& sink) const override;

  private:
    enum class State
    {
        collecting, // fewer than k points
        ready,      // k points stored, waiting for take_job
        out,        // its job is out; frames for it are not needed
        decoded,    // data holds the block
    };

    struct Block
    {
        std::vector<uint8_t> has_point; // one bit per point; empty unless collecting
        std::vector<uint32_t> points;   // points stored, in arrival order
        std::vector<uint16_t> rows;     // their payloads, as rows of symbols
        std::vector<uint8_t> data;      // the decoded data shards, once decoded
        uint64_t work_bytes = 0;        // charged for its job while out
        State state = State::collecting;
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
    void give_up_frames(uint32_t b);

    Code_layout layout_;
    Block_map map_;
    Memory_budget& budget_;
    uint32_t payload_;
    size_t symbols_;
    std::vector<Block> blocks_;
    uint64_t charged_ = 0; // taken from budget_ and not given back
    uint32_t seen_ = 0;
    uint32_t needed_ = 0;
    std::deque<uint32_t> ready_; // ready blocks, oldest first
    uint32_t decoding_ = 0;      // blocks ready or out
};

Add_result Rs16_decoder::add_frame(uint32_t index, uint8_t const* payload)
{
    uint32_t b = Block_map::block_of_index(index), point = Block_map::point_of_index(index);
    Block& block = blocks_[b];
    if (block.state != State::collecting) {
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
    block.has_point[point / 8] |= uint8_t(1u << (point % 8));
    seen_++;
    needed_--;
    if (block.points.size() == map_.block_data_frames(b)) {
        block.has_point = {};
        give_back(point_flag_bytes);
        block.state = State::ready;
        ready_.push_back(b);
        decoding_++;
    }
    return Add_result::added;
}

// The work is what run_decode_job allocates beside the rows it is given:
// rs16::decode's rows and the data as symbols. The rows make way for the
// data, which take the same room, so their charge carries over.
bool Rs16_decoder::take_job(Decode_job& job)
{
    if (ready_.empty()) {
        return false;
    }
    uint32_t b = ready_.front();
    Block& block = blocks_[b];
    uint32_t k = map_.block_data_frames(b);
    uint64_t work =
        uint64_t(rs16::decode_work_rows(k, block.points)) * payload_ + uint64_t(k) * symbols_ * 2;
    if (!take(work)) {
        return false;
    }
    ready_.pop_front();
    job.block = b;
    job.k = k;
    job.payload_bytes = payload_;
    job.points = std::exchange(block.points, {});
    job.rows = std::exchange(block.rows, {});
    job.data.clear();
    block.work_bytes = work;
    block.state = State::out;
    return true;
}

void Rs16_decoder::finish_job(Decode_job&& job)
{
    if (job.block >= blocks_.size() || blocks_[job.block].state != State::out) {
        return; // not one of ours, or taken back already
    }
    Block& block = blocks_[job.block];
    give_back(std::exchange(block.work_bytes, 0));
    decoding_--;
    uint32_t k = map_.block_data_frames(job.block);
    if (job.k == k && job.data.size() == size_t(k) * payload_) {
        block.data = std::move(job.data);
        block.state = State::decoded;
        return;
    }
    give_up_frames(job.block);
}

// A block whose job failed starts over: its k frames are no longer held.
void Rs16_decoder::give_up_frames(uint32_t b)
{
    uint32_t k = map_.block_data_frames(b);
    give_back(uint64_t(k) * payload_);
    seen_ -= k;
    needed_ += k;
    blocks_[b].state = State::collecting;
}

bool Rs16_decoder::read_file(std::function<bool(uint8_t const*, size_t)> const& sink) const
{
    if (needed_ != 0 || decoding_ != 0) {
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

// A job the decoder made: its shapes agree and its points are distinct
// points of its block. Checked again here because a job may come from
// elsewhere (another WebAssembly instance copies it in as bytes).
bool is_runnable(Decode_job const& job)
{
    if (job.k == 0 || job.k > rs16::max_span || job.payload_bytes == 0 ||
        job.payload_bytes % 2 != 0 || job.points.size() != job.k ||
        job.rows.size() != size_t(job.k) * (job.payload_bytes / 2)) {
        return false;
    }
    uint32_t span = rs16::span_of(job.k);
    std::vector<uint8_t> seen(rs16::field_points / 8, 0);
    for (uint32_t p : job.points) {
        if (p >= rs16::field_points || (p >= job.k && p < span) || (seen[p / 8] >> (p % 8) & 1)) {
            return false;
        }
        seen[p / 8] |= uint8_t(1u << (p % 8));
    }
    return true;
}

} // namespace

bool run_decode_job(Decode_job& job)
{
    job.data.clear();
    if (!is_runnable(job)) {
        return false;
    }
    size_t symbols = job.payload_bytes / 2;
    std::vector<uint16_t> data(size_t(job.k) * symbols);
    rs16::decode(job.k, job.points, {job.rows.data(), symbols, symbols},
                 {data.data(), symbols, symbols});
    std::vector<uint16_t>().swap(job.rows);
    job.data.resize(size_t(job.k) * job.payload_bytes);
    for (uint32_t i = 0; i < job.k; i++) {
        rs16::row_to_payload(data.data() + size_t(i) * symbols, job.payload_bytes,
                             job.data.data() + size_t(i) * job.payload_bytes);
    }
    return true;
}

bool decode_ready_blocks(Code_decoder& decoder)
{
    while (decoder.has_ready_block()) {
        Decode_job job;
        if (!decoder.take_job(job)) {
            return false;
        }
        run_decode_job(job);
        decoder.finish_job(std::move(job));
    }
    return true;
}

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
