// SPDX-License-Identifier: MIT
// The erasure code behind a small interface: an encoder that turns a group
// of the file into coded frame payloads, and a decoder that collects coded
// frames in any order and gives the file back once it has enough.
//
// The layout's Code_id picks the implementation; today there is one,
// systematic Reed-Solomon over GF(2^8) with a Cauchy matrix (ISA-L). The
// interface speaks of groups and frame indices only, so a code without
// blocks fits behind it too.
#pragma once

#include "code_layout.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qrbeam::frame {

// Reads exactly `bytes` bytes of the file at `offset` into dst; false when
// that fails (or when the reader wants the work to stop).
using File_reader = std::function<bool(uint64_t offset, size_t bytes, uint8_t* dst)>;

class Code_encoder {
  public:
    virtual ~Code_encoder() = default;
    virtual uint32_t group_count() const = 0;
    // Index of a group's first coded frame; group_first_frame(group_count())
    // is the number of coded frames.
    virtual uint32_t group_first_frame(uint32_t group) const = 0;
    virtual uint32_t group_of_frame(uint32_t index) const = 0;
    // Fills out with the group's frame payloads, in send order, payload bytes
    // each, reading what it needs of the file through read. Not thread-safe:
    // one encoder per thread.
    virtual bool encode_group(uint32_t group, File_reader const& read,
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
    // index < coded_frames; payload holds payload bytes.
    virtual Add_result add_frame(uint32_t index, uint8_t const* payload) = 0;
    virtual uint32_t frames_seen() const = 0;
    // Fewest further distinct frames that can complete the file.
    virtual uint32_t frames_needed() const = 0;
    // Streams the file's bytes in order (file_bytes of them) to sink; false
    // when incomplete or when sink returns false.
    virtual bool read_file(std::function<bool(uint8_t const*, size_t)> const& sink) const = 0;
};

// Both return null for a layout that is not valid.
std::unique_ptr<Code_encoder> make_encoder(Code_layout const& layout);
// The decoder charges its bookkeeping and what it stores to budget, which
// must outlive it; null too when the bookkeeping does not fit the budget.
std::unique_ptr<Code_decoder> make_decoder(Code_layout const& layout, Memory_budget& budget);

} // namespace qrbeam::frame
