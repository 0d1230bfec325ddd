// SPDX-License-Identifier: MIT
// The erasure code behind a small interface: an encoder that turns one
// pass of the file into coded frame payloads, a chunk at a time, and a
// decoder that collects coded frames in any order, from any passes, and
// gives the file back once it has enough.
//
// Code 2 (code_layout.h, rs16.h) is the one code. The encoder lives in the
// frame library's half (rs16_encoder.cpp), the decoder in the receiver's
// (rs16_decoder.cpp); neither needs the other.
#pragma once

#include "format/code_layout.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qrbeam::erasure {

// Reads exactly `bytes` bytes of the file at `offset` into dst; false when
// that fails (or when the reader wants the work to stop).
using File_reader = std::function<bool(uint64_t offset, size_t bytes, uint8_t* dst)>;

// A pass's coded frames come in chunks of consecutive positions, each within
// one block; the encoder codes a chunk at a time, in any order, though in
// order is cheapest (a block's coefficients are made once and kept).
class Code_encoder {
  public:
    virtual ~Code_encoder() = default;
    virtual uint32_t chunk_count() const = 0;
    // Position in the pass of a chunk's first frame; chunk_first_frame(
    // chunk_count()) is the number of coded frames of the pass.
    virtual uint32_t chunk_first_frame(uint32_t chunk) const = 0;
    virtual uint32_t chunk_of_frame(uint32_t position) const = 0;
    // The index the frame at a position of the pass carries.
    virtual uint32_t frame_index(uint32_t position) const = 0;
    // Fills out with the chunk's frame payloads, in send order, payload bytes
    // each, reading what it needs of the file through read. Not thread-safe:
    // one encoder per thread. False when a read fails or stop is set.
    virtual bool encode_chunk(uint32_t chunk, File_reader const& read,
                              std::vector<uint8_t>& out) = 0;
};

// Memory a receiver lets its decoders hold, shared by all of them.
struct Memory_budget
{
    uint64_t limit = 0;
    uint64_t used = 0;

    bool try_take(uint64_t bytes)
    {
        if (bytes > limit - used)
            return false;
        used += bytes;
        return true;
    }
    void give_back(uint64_t bytes) { used -= bytes; }
};

enum class Add_result
{
    added,      // stored; the file is nearer to complete
    not_needed, // a new frame, but its part of the file is already known
    duplicate,  // this frame index was added before
    no_room,    // storing it would go over the memory budget
};

class Code_decoder {
  public:
    virtual ~Code_decoder() = default;
    // An index a data frame of this layout can carry.
    virtual bool is_valid_index(uint32_t index) const = 0;
    // A valid index; payload holds payload bytes. A block is decoded in the
    // call that brings its last needed frame.
    virtual Add_result add_frame(uint32_t index, uint8_t const* payload) = 0;
    virtual uint32_t frames_seen() const = 0;
    // Fewest further distinct frames that can complete the file.
    virtual uint32_t frames_needed() const = 0;
    // Streams the file's bytes in order (file_bytes of them) to sink; false
    // when incomplete or when sink returns false.
    virtual bool read_file(std::function<bool(uint8_t const*, size_t)> const& sink) const = 0;
};

// Null for a layout that is not valid. pass: 0 for the first pass of a
// sender, then 1, 2, ...; each pass shows further parity points. stop, if
// given, is looked at between steps of long work.
std::unique_ptr<Code_encoder> make_encoder(format::Code_layout const& layout, uint64_t pass = 0,
                                           std::atomic<bool> const* stop = nullptr);
// The decoder charges its bookkeeping, the frames it stores (as they come)
// and its decoding work to budget, which must outlive it; null for a layout
// that is not valid or whose bookkeeping does not fit the budget.
std::unique_ptr<Code_decoder> make_decoder(format::Code_layout const& layout,
                                           Memory_budget& budget);

} // namespace qrbeam::erasure
