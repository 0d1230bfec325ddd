// SPDX-License-Identifier: MIT
// The sender's half of erasure code 2: one pass of a file as chunks of coded
// frame payloads. A chunk is up to chunk_frames consecutive frames of one
// block's share of the pass. Data points are read straight from the file;
// parity points are evaluated from the block's coefficients, which are made
// (read the block, inverse FFT) the first time a chunk of that block needs
// parity and kept until a chunk of another block needs them, a coset of
// 1024 points at a time. So the encoder holds one block's coefficients,
// span * P bytes (the layout keeps that within its block budget), and one
// coset of values.
//
// The inverse FFT runs in column stripes of the rows, so the stop flag is
// looked at every few milliseconds and the working set of a stripe stays
// small.
#include "erasure/erasure_code.h"
#include "erasure/rs16.h"

#include <algorithm>
#include <cstring>

namespace qrbeam::erasure {

using format::Block_map;
using format::Code_layout;
using format::Frame_place;

namespace {

constexpr uint32_t chunk_frames = 1024;
constexpr uint32_t coset_points = 1024;
constexpr size_t stripe_symbols = 64;
constexpr uint32_t read_batch_frames = 64;

uint32_t ceil_div(uint32_t a, uint32_t b)
{
    return a / b + (a % b != 0);
}

class Rs16_encoder final : public Code_encoder {
  public:
    Rs16_encoder(Code_layout const& layout, uint64_t pass, std::atomic<bool> const* stop,
                 uint64_t first_place)
        : layout_(layout), map_(layout), pass_(pass), first_place_(first_place), stop_(stop),
          payload_(layout.payload_bytes()), symbols_(payload_ / 2)
    {
        if (map_.blocks() == 0) {
            return;
        }
        // Blocks hold k or k-1 data frames: two chunk counts.
        full_chunks_ = ceil_div(map_.block_pass_frames(0), chunk_frames);
        uint32_t last = map_.blocks() - 1;
        short_chunks_ = ceil_div(map_.block_pass_frames(last), chunk_frames);
        full_blocks_ = 0;
        while (full_blocks_ < map_.blocks() &&
               map_.block_data_frames(full_blocks_) == layout.block_data_frames) {
            full_blocks_++;
        }
    }

    uint32_t chunk_count() const override { return block_first_chunk(map_.blocks()); }

    uint32_t chunk_first_frame(uint32_t chunk) const override
    {
        if (chunk >= chunk_count()) {
            return layout_.coded_frames;
        }
        uint32_t block = block_of_chunk(chunk);
        uint32_t local = chunk - block_first_chunk(block);
        return uint32_t(map_.block_first_frame(block)) + local * chunk_frames;
    }

    uint32_t chunk_of_frame(uint32_t position) const override
    {
        Frame_place place = map_.locate(position);
        return block_first_chunk(place.block) + place.offset / chunk_frames;
    }

    uint32_t frame_index(uint32_t position) const override
    {
        Frame_place place = map_.locate(position);
        return Block_map::frame_index(place.block, point_at(place.block, place.offset));
    }

    bool encode_chunk(uint32_t chunk, File_reader const& read, std::vector<uint8_t>& out) override;
    bool encode_places(uint64_t first, uint32_t count, File_reader const& read,
                       std::vector<uint8_t>& out) override;

  private:
    uint32_t block_first_chunk(uint32_t block) const
    {
        uint32_t full = std::min(block, full_blocks_);
        return full * full_chunks_ + (block - full) * short_chunks_;
    }
    uint32_t block_of_chunk(uint32_t chunk) const
    {
        if (chunk < full_blocks_ * full_chunks_) {
            return chunk / full_chunks_;
        }
        return full_blocks_ + (chunk - full_blocks_ * full_chunks_) / short_chunks_;
    }
    bool is_stopping() const { return stop_ && stop_->load(std::memory_order_relaxed); }
    // The point at offset of the block's frames in this pass.
    uint32_t point_at(uint32_t block, uint64_t offset) const
    {
        return map_.cycle_point(block,
                                pass_ * map_.block_pass_frames(block) + first_place_ + offset);
    }
    template <typename Point_of>
    bool encode_points(uint32_t block, uint32_t count, Point_of point_of, File_reader const& read,
                       std::vector<uint8_t>& out);
    bool read_data(uint32_t block, uint32_t first, uint32_t count, File_reader const& read,
                   uint8_t* dst);
    bool make_coefficients(uint32_t block, File_reader const& read);
    uint16_t const* parity_row(uint32_t span, uint32_t point);

    Code_layout layout_;
    Block_map map_;
    uint64_t pass_;
    uint64_t first_place_;
    std::atomic<bool> const* stop_;
    uint32_t payload_;
    size_t symbols_;
    uint32_t full_chunks_ = 0, short_chunks_ = 0, full_blocks_ = 0;

    int64_t coefficient_block_ = -1;     // block whose coefficients are held
    std::vector<uint16_t> coefficients_; // span rows of symbols_
    int64_t coset_base_ = -1;            // first point of the coset in coset_
    std::vector<uint16_t> coset_;        // values at coset_points points
    std::vector<uint8_t> staging_;       // file bytes on their way to rows
};

// Data points first .. first+count-1 of a block, as payloads: the file's
// bytes, the last shard padded with zeros.
bool Rs16_encoder::read_data(uint32_t block, uint32_t first, uint32_t count,
                             File_reader const& read, uint8_t* dst)
{
    uint64_t offset = (map_.block_first_data_frame(block) + first) * payload_;
    uint64_t want = uint64_t(count) * payload_;
    auto bytes = size_t(std::min<uint64_t>(want, layout_.file_bytes - offset));
    if (!read(offset, bytes, dst)) {
        return false;
    }
    std::memset(dst + bytes, 0, size_t(want) - bytes);
    return true;
}

bool Rs16_encoder::make_coefficients(uint32_t block, File_reader const& read)
{
    coefficient_block_ = -1;
    coset_base_ = -1;
    uint32_t k = map_.block_data_frames(block), span = map_.block_span(block);
    coefficients_.assign(size_t(span) * symbols_, 0);
    staging_.resize(size_t(read_batch_frames) * payload_);
    for (uint32_t first = 0; first < k; first += read_batch_frames) {
        uint32_t count = std::min(read_batch_frames, k - first);
        if (!read_data(block, first, count, read, staging_.data())) {
            return false;
        }
        for (uint32_t i = 0; i < count; i++) {
            rs16::payload_to_row(staging_.data() + size_t(i) * payload_, payload_,
                                 coefficients_.data() + (first + i) * symbols_);
        }
    }
    for (size_t column = 0; column < symbols_; column += stripe_symbols) {
        if (is_stopping()) {
            return false;
        }
        size_t width = std::min(stripe_symbols, symbols_ - column);
        rs16::coefficients_from_data({coefficients_.data() + column, symbols_, width}, span);
    }
    coefficient_block_ = block;
    return true;
}

// A parity point's payload row, from the coefficients of the block held.
// Points are evaluated a whole aligned coset at a time and the last coset is
// kept, so runs that straddle chunks cost no second evaluation.
uint16_t const* Rs16_encoder::parity_row(uint32_t span, uint32_t point)
{
    uint32_t n = std::min(span, coset_points);
    uint32_t base = point - point % n;
    if (coset_base_ != int64_t(base)) {
        coset_.resize(size_t(n) * symbols_);
        fft::evaluate({coefficients_.data(), symbols_, symbols_}, span, base,
                      {coset_.data(), symbols_, symbols_}, n);
        coset_base_ = base;
    }
    return coset_.data() + size_t(point - base) * symbols_;
}

bool Rs16_encoder::encode_chunk(uint32_t chunk, File_reader const& read, std::vector<uint8_t>& out)
{
    uint32_t block = block_of_chunk(chunk);
    uint32_t first = (chunk - block_first_chunk(block)) * chunk_frames;
    uint32_t count = std::min(chunk_frames, map_.block_pass_frames(block) - first);
    return encode_points(
        block, count, [&](uint32_t i) { return point_at(block, first + i); }, read, out);
}

bool Rs16_encoder::encode_places(uint64_t first, uint32_t count, File_reader const& read,
                                 std::vector<uint8_t>& out)
{
    if (map_.blocks() == 0) {
        out.clear();
        return true;
    }
    return encode_points(
        0, count, [&](uint32_t i) { return map_.cycle_point(0, first + i); }, read, out);
}

// Payloads of count points of a block, point_of(i) the i-th, into out.
template <typename Point_of>
bool Rs16_encoder::encode_points(uint32_t block, uint32_t count, Point_of point_of,
                                 File_reader const& read, std::vector<uint8_t>& out)
{
    uint32_t k = map_.block_data_frames(block), span = map_.block_span(block);
    out.resize(size_t(count) * payload_);

    // Runs of consecutive points: data points (read) or parity points
    // (evaluated). A run ends where the points wrap around, and at k: when
    // k is a power of two the parity points follow the data points directly.
    for (uint32_t i = 0; i < count;) {
        if (is_stopping()) {
            return false;
        }
        uint32_t point = point_of(i);
        uint32_t run = 1;
        while (i + run < count && point + run != k && point_of(i + run) == point + run) {
            run++;
        }
        uint8_t* dst = out.data() + size_t(i) * payload_;
        if (point < k) {
            if (!read_data(block, point, run, read, dst)) {
                return false;
            }
        } else {
            if (coefficient_block_ != int64_t(block) && !make_coefficients(block, read)) {
                return false;
            }
            for (uint32_t r = 0; r < run; r++) {
                rs16::row_to_payload(parity_row(span, point + r), payload_,
                                     dst + size_t(r) * payload_);
            }
        }
        i += run;
    }
    return true;
}

} // namespace

std::unique_ptr<Code_encoder> make_encoder(Code_layout const& layout, uint64_t pass,
                                           std::atomic<bool> const* stop, uint64_t first_place)
{
    if (!is_valid_layout(layout, nullptr)) {
        return nullptr;
    }
    return std::make_unique<Rs16_encoder>(layout, pass, stop, first_place);
}

} // namespace qrbeam::erasure
