// SPDX-License-Identifier: MIT
// The erasure code behind a small interface: an encoder that turns one
// pass of the file into coded frame payloads, a chunk at a time, and a
// decoder that collects coded frames in any order, from any passes, and
// gives the file back once it has enough.
//
// The decoder never decodes a block in the call that brings its frames: a
// block that reaches k distinct points is only marked ready. Its decoding
// goes out as a Decode_job, plain bytes in and out, that run_decode_job
// runs anywhere (another thread, another WebAssembly instance) touching
// nothing the decoder holds; the decoder takes the finished job back.
// decode_ready_blocks runs them all in the caller's thread.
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
    // Fills out with the payloads of the first block's points at places
    // first .. first + count - 1 of its cycle (Block_map::cycle_point), in
    // that order: the points header frames carry in slices. Same contract as
    // encode_chunk.
    virtual bool encode_places(uint64_t first, uint32_t count, File_reader const& read,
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
    not_needed, // a new frame, but its block has its k points already
    duplicate,  // this frame index was added before
    no_room,    // storing it would go over the memory budget
};

// The decoding of one block, moved out of its decoder. The decoder fills
// the fields up to rows; run_decode_job fills data; tag is the caller's,
// carried along untouched (a receiver tells its decoders' jobs apart by it).
struct Decode_job
{
    uint64_t tag = 0;           // the caller's
    uint32_t block = 0;         // the block's index in its decoder
    uint32_t k = 0;             // its data frames: points it needs
    uint32_t payload_bytes = 0; // bytes of each frame payload (even)
    // k distinct points, each below k or at/above span; or, when the column
    // groups (format::slice_groups) were received from different points,
    // k such points for each group in turn.
    std::vector<uint32_t> points;
    // Their payloads as rows of symbols, in the points' order; per group,
    // k rows of the group's columns only.
    std::vector<uint16_t> rows;
    std::vector<uint8_t> data; // out: the k data payloads in order; empty until run
};

// Runs a job: fills job.data and frees job.rows. Touches nothing but the
// job, so it may run on any thread. False, with data empty, when the job's
// fields do not make a block (wrong sizes, repeated or impossible points).
bool run_decode_job(Decode_job& job);

class Code_decoder {
  public:
    virtual ~Code_decoder() = default;
    // An index a data frame of this layout can carry.
    virtual bool is_valid_index(uint32_t index) const = 0;
    // A valid index; payload holds payload bytes. The frame that brings a
    // block's k-th point makes it ready for decoding (take_job).
    virtual Add_result add_frame(uint32_t index, uint8_t const* payload) = 0;
    // A valid index and a live column group of the layout (live_slice_groups);
    // bytes holds that group's slice of the point (slice_bytes). A block is
    // ready once every live group has k points; a group short of points
    // waits for them whatever the others hold.
    virtual Add_result add_slice(uint32_t index, uint32_t group, uint8_t const* bytes) = 0;
    // Distinct frames stored, those of ready and decoded blocks included.
    virtual uint32_t frames_seen() const = 0;
    // Fewest further distinct frames that can complete the file.
    virtual uint32_t frames_needed() const = 0;
    // Blocks with k points not yet decoded: ready, or out as a job.
    virtual uint32_t blocks_decoding() const = 0;
    virtual bool has_ready_block() const = 0;
    // Moves a ready block's points and rows into job and charges its
    // decoding work to the budget; the block is then out until finish_job.
    // False when no block is ready or the work does not fit the budget.
    virtual bool take_job(Decode_job& job) = 0;
    // Takes a job of this decoder back: its data becomes the block's, its
    // work goes back to the budget. A job that did not run (data empty)
    // gives its block's frames up; they must come again.
    virtual void finish_job(Decode_job&& job) = 0;
    // Streams the file's bytes in order (file_bytes of them) to sink; false
    // when a block is not decoded yet or when sink returns false.
    virtual bool read_file(std::function<bool(uint8_t const*, size_t)> const& sink) const = 0;
};

// Null for a layout that is not valid. pass: 0 for the first pass of a
// sender, then 1, 2, ...; each pass shows further parity points. Each block's
// frames of the pass start at place pass * (its k + m) + first_place of its
// cycle. stop, if given, is looked at between steps of long work.
std::unique_ptr<Code_encoder> make_encoder(format::Code_layout const& layout, uint64_t pass = 0,
                                           std::atomic<bool> const* stop = nullptr,
                                           uint64_t first_place = 0);
// The decoder charges its bookkeeping, the frames it stores (as they come)
// and the work of its jobs (while they are out) to budget, which must
// outlive it; null for a layout that is not valid or whose bookkeeping does
// not fit the budget.
std::unique_ptr<Code_decoder> make_decoder(format::Code_layout const& layout,
                                           Memory_budget& budget);

// Decodes every ready block of decoder here and now. False when a block's
// work did not fit the budget (it stays ready).
bool decode_ready_blocks(Code_decoder& decoder);

} // namespace qrbeam::erasure
