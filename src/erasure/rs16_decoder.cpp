// SPDX-License-Identifier: MIT
// The receiver's half of erasure code 2: frames of any passes, in any order,
// sorted into their blocks. A block that reaches its k-th distinct point is
// ready; its decoding goes out as a job (take_job), runs wherever the caller
// likes (run_decode_job) and comes back (finish_job), after which the block
// holds only its data. The frame path never decodes.
//
// Header frames bring slices of points (a column group of a point), data
// frames whole points. A block keeps one row per point with a mask of the
// groups it holds, and counts each group's points: it is ready once every
// group has k. When every group would be solved from the same k points the
// job is one decoding as before; otherwise the job carries k points and
// rows for each group, and run_decode_job solves the groups one by one
// (at most slice_groups erasure patterns, the same symbols in all).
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
          symbols_(payload_ / 2), groups_(format::live_slice_groups(layout)), blocks_(layout.blocks)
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

    Add_result add_frame(uint32_t index, uint8_t const* payload) override
    {
        return add_point(index, all_groups(), payload, 0, payload_);
    }
    Add_result add_slice(uint32_t index, uint32_t group, uint8_t const* bytes) override
    {
        if (group >= groups_) {
            return Add_result::not_needed;
        }
        uint32_t first = group * format::slice_symbols(payload_) * 2;
        return add_point(index, 1u << group, bytes, first, format::slice_bytes(payload_, group));
    }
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
        std::vector<uint8_t> has_point;     // one bit per point; empty unless collecting
        std::vector<uint32_t> points;       // points stored, in arrival order
        std::vector<uint32_t> masks;        // the groups each of them holds
        std::vector<uint32_t> group_points; // points holding each group; while collecting
        std::vector<uint16_t> rows;         // their payloads, as rows of symbols
        std::vector<uint8_t> data;          // the decoded data shards, once decoded
        uint64_t work_bytes = 0;            // charged for its job while out
        uint32_t needed = 0;                // most points any group still needs
        State state = State::collecting;
    };

    uint32_t all_groups() const { return groups_ >= 32 ? ~0u : (1u << groups_) - 1; }
    Add_result add_point(uint32_t index, uint32_t mask, uint8_t const* bytes, uint32_t first,
                         uint32_t size);
    bool is_useful(Block const& block, uint32_t k, uint32_t mask) const;
    void count_groups(uint32_t b, uint32_t mask);
    std::vector<uint32_t> rows_for_group(Block const& block, uint32_t k, uint32_t group) const;
    void pack_job(Block& block, uint32_t k, Decode_job& job) const;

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
    uint32_t groups_; // live column groups (format::live_slice_groups)
    std::vector<Block> blocks_;
    uint64_t charged_ = 0; // taken from budget_ and not given back
    uint32_t seen_ = 0;
    uint32_t needed_ = 0;
    std::deque<uint32_t> ready_; // ready blocks, oldest first
    uint32_t decoding_ = 0;      // blocks ready or out
};

// Whether a point holding the groups of mask brings a group short of points.
bool Rs16_decoder::is_useful(Block const& block, uint32_t k, uint32_t mask) const
{
    for (uint32_t g = 0; g < groups_; g++) {
        if ((mask >> g & 1) && block.group_points[g] < k) {
            return true;
        }
    }
    return false;
}

// Counts the groups of mask in for block b; the block is ready once none
// lacks a point.
void Rs16_decoder::count_groups(uint32_t b, uint32_t mask)
{
    Block& block = blocks_[b];
    uint32_t k = map_.block_data_frames(b), needed = 0;
    for (uint32_t g = 0; g < groups_; g++) {
        block.group_points[g] += mask >> g & 1;
        needed = std::max(needed, k - std::min(k, block.group_points[g]));
    }
    needed_ -= block.needed - needed;
    block.needed = needed;
    if (needed == 0) {
        block.has_point = {};
        block.group_points = {};
        give_back(point_flag_bytes);
        block.state = State::ready;
        ready_.push_back(b);
        decoding_++;
    }
}

// Stores size bytes of a point's payload at byte first of its row, the
// groups of mask: a whole data frame or one slice.
Add_result Rs16_decoder::add_point(uint32_t index, uint32_t mask, uint8_t const* bytes,
                                   uint32_t first, uint32_t size)
{
    uint32_t b = Block_map::block_of_index(index), point = Block_map::point_of_index(index);
    Block& block = blocks_[b];
    uint32_t k = map_.block_data_frames(b);
    if (block.state != State::collecting) {
        return Add_result::not_needed;
    }
    if (block.has_point.empty()) {
        if (!take(point_flag_bytes)) {
            return Add_result::no_room;
        }
        block.has_point.assign(point_flag_bytes, 0);
        block.group_points.assign(groups_, 0);
        block.needed = k;
    }
    size_t row = block.points.size();
    if (block.has_point[point / 8] >> (point % 8) & 1) {
        row = size_t(std::find(block.points.begin(), block.points.end(), point) -
                     block.points.begin());
        mask &= ~block.masks[row];
        if (mask == 0) {
            return Add_result::duplicate;
        }
    }
    if (!is_useful(block, k, mask)) {
        return Add_result::not_needed;
    }
    if (row == block.points.size()) {
        if (!take(payload_)) {
            return Add_result::no_room;
        }
        block.points.push_back(point);
        block.masks.push_back(0);
        block.rows.resize(block.points.size() * symbols_, 0);
        block.has_point[point / 8] |= uint8_t(1u << (point % 8));
        seen_++;
    }
    rs16::payload_to_row(bytes, size, block.rows.data() + row * symbols_ + first / 2);
    block.masks[row] |= mask;
    count_groups(b, mask);
    return Add_result::added;
}

// The first k rows of the block, in arrival order, that hold group.
std::vector<uint32_t> Rs16_decoder::rows_for_group(Block const& block, uint32_t k,
                                                   uint32_t group) const
{
    std::vector<uint32_t> out;
    for (uint32_t r = 0; r < block.points.size() && out.size() < k; r++) {
        if (block.masks[r] >> group & 1) {
            out.push_back(r);
        }
    }
    return out;
}

// Moves the block's rows into the job: one set of k points when every group
// would use the same, else k points and the group's columns for each group
// in turn (groups past the live ones are zero: group 0's points, zero rows).
void Rs16_decoder::pack_job(Block& block, uint32_t k, Decode_job& job) const
{
    std::vector<std::vector<uint32_t>> chosen;
    bool same = true;
    for (uint32_t g = 0; g < groups_; g++) {
        chosen.push_back(rows_for_group(block, k, g));
        same = same && chosen[g] == chosen[0];
    }
    job.points.clear();
    if (same) {
        std::vector<uint16_t> rows(size_t(k) * symbols_);
        for (uint32_t i = 0; i < k; i++) {
            job.points.push_back(block.points[chosen[0][i]]);
            std::copy_n(block.rows.data() + size_t(chosen[0][i]) * symbols_, symbols_,
                        rows.data() + size_t(i) * symbols_);
        }
        job.rows = std::move(rows);
        return;
    }
    uint32_t width = format::slice_symbols(payload_);
    job.rows.clear();
    job.rows.reserve(size_t(k) * symbols_);
    for (uint32_t g = 0; g < format::slice_groups(payload_); g++) {
        bool live = g < groups_;
        size_t columns = format::slice_bytes(payload_, g) / 2;
        for (uint32_t r : chosen[live ? g : 0]) {
            job.points.push_back(block.points[r]);
            uint16_t const* from = block.rows.data() + size_t(r) * symbols_ + size_t(g) * width;
            for (size_t c = 0; c < columns; c++) {
                job.rows.push_back(live ? from[c] : 0);
            }
        }
    }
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
    pack_job(block, k, job);
    job.data.clear();
    // The job holds k rows' worth of symbols; rows beyond them go back.
    give_back(uint64_t(block.points.size() - k) * payload_);
    seen_ -= uint32_t(block.points.size() - k);
    block.points = {};
    block.masks = {};
    block.rows = {};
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
    blocks_[b].needed = k;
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

// Points of one part of a job: k distinct points of its block.
bool has_block_points(uint32_t const* points, uint32_t k)
{
    uint32_t span = rs16::span_of(k);
    std::vector<uint8_t> seen(rs16::field_points / 8, 0);
    for (uint32_t i = 0; i < k; i++) {
        uint32_t p = points[i];
        if (p >= rs16::field_points || (p >= k && p < span) || (seen[p / 8] >> (p % 8) & 1)) {
            return false;
        }
        seen[p / 8] |= uint8_t(1u << (p % 8));
    }
    return true;
}

// A job the decoder made: its shapes agree and each part's points are
// distinct points of its block. Checked again here because a job may come
// from elsewhere (another WebAssembly instance copies it in as bytes).
bool is_runnable(Decode_job const& job)
{
    if (job.k == 0 || job.k > rs16::max_span || job.payload_bytes == 0 ||
        job.payload_bytes % 2 != 0 || job.payload_bytes > format::max_frame_bytes ||
        job.rows.size() != size_t(job.k) * (job.payload_bytes / 2)) {
        return false;
    }
    size_t parts = job.points.size() / job.k;
    if (job.points.size() % job.k != 0 ||
        (parts != 1 && parts != format::slice_groups(job.payload_bytes))) {
        return false;
    }
    for (size_t i = 0; i < parts; i++) {
        if (!has_block_points(job.points.data() + i * job.k, job.k)) {
            return false;
        }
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
    if (job.points.size() == job.k) {
        rs16::decode(job.k, job.points, {job.rows.data(), symbols, symbols},
                     {data.data(), symbols, symbols});
    } else {
        size_t width = format::slice_symbols(job.payload_bytes), at = 0;
        for (uint32_t g = 0; g < format::slice_groups(job.payload_bytes); g++) {
            size_t columns = format::slice_bytes(job.payload_bytes, g) / 2;
            std::vector<uint32_t> points(job.points.begin() + g * job.k,
                                         job.points.begin() + (g + 1) * job.k);
            rs16::decode(job.k, points, {job.rows.data() + at, columns, columns},
                         {data.data() + g * width, symbols, columns});
            at += size_t(job.k) * columns;
        }
    }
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
