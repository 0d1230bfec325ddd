// SPDX-License-Identifier: MIT
// Frame_source: one file as the sequence of frame bytes the producer shows:
// header frames for as long as the header phase lasts, then exactly N
// data-phase frames (coded data frames with a header copy every
// header_copy_period frames), then the end.
//
// The file is read, hashed and erasure-coded on the source's own worker
// thread, a chunk of frames at a time, while the owner sends the chunk
// before it; so no pull waits for the disk. A data pull whose chunk is not
// ready sleeps 1 ms at a time, max_wait_ms times at most (longer on a busy
// machine, as each sleep may overrun), then gives a stand-in header frame;
// the stand-in is extra, not one of the N, and the data frame it stood in
// for comes at the next pull. open() only stats the file; read errors and a
// file that changes under us surface as an error at the next call of next().
// The destructor does wait for the worker's current step (one read, one
// piece's compression or one step of the coding).
//
// Header frames carry slices of coded points (frame_format.h) of a
// one-block file: the worker codes them in batches of points taken from the
// block's cycle after this pass's data-phase points (take_places), and every
// header frame, header copies and stand-ins included, carries the next
// slices that fit. A file of more blocks sends header frames without.
//
// A file the compression rule (zstd_compress.h) allows is first compressed
// by the worker, in the same pass that hashes it. Until the owner settles
// the coding, header frames say the layout is pending. The coding of a file
// is decided once per process (recall_coding, remember_coding): a later
// pass settles at open() on what the first announced, so an announced
// transfer is never given up for another. The first time, the first pull of
// a small file waits for the worker (settle_wait_ms at most) so that even
// the first header frame has the layout and slices; otherwise the owner
// settles at the first pull after the worker is done (zstd when it saves
// enough, raw otherwise), or at the end of the header phase at the latest
// (raw if the worker is not done then).
// The owner takes the worker's lock where a lost wake-up would stall the
// frames: the call that settles the coding, each move to a new chunk or
// batch of slices (one pull in hundreds), and the destructor; the worker
// holds it only while it picks its next job. Every other pull takes no
// lock: what the worker hands over is published through atomics.
//
// One owner thread, the one that makes the source, calls every method
// (checked with asserts); the worker is private.
#pragma once

#include "format/code_layout.h"
#include "format/frame_format.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace qrbeam::framegen {

using format::header_copy_period;

struct Source_options
{
    uint64_t block_budget_bytes = format::default_block_budget_bytes; // see plan_layout
    int max_wait_ms = 8; // 1 ms sleeps a pull waits for a chunk still being coded, at most
    // The pass of the sender this source sends, from its transfer id: each
    // pass shows new parity points. Null: pass 0. Used for files of more
    // than one block.
    std::function<uint64_t(uint32_t transfer_id)> pass_of;
    // For a file of one block: reserves count places of the block's cycle
    // for this source and returns the first (the places after the last
    // reserved for this transfer id). Called on the owner and the worker
    // thread. Null: places counted from 0 by this source.
    std::function<uint64_t(uint32_t transfer_id, uint64_t count)> take_places;
    // The coding settled for a file before, by the id it has when sent raw:
    // the zstd stream's size, 0 for raw; none when not settled yet. And the
    // call that records it. Null: nothing remembered.
    std::function<std::optional<uint64_t>(uint32_t raw_id)> recall_coding;
    std::function<void(uint32_t raw_id, uint64_t zstd_bytes)> remember_coding;
    // The first pull of a file of at most quick_settle_bytes waits up to this
    // long for its coding and first slices.
    int settle_wait_ms = 100;
    // Called by the worker before it codes each chunk; tests hold it there.
    std::function<void(uint32_t chunk)> before_chunk;
    // Called by the worker before it reads each piece of a file it compresses.
    std::function<void()> before_compress_piece;
};

enum class Pull_result
{
    frame, // bytes written
    end,   // all N data-phase frames have gone out
    error, // the file cannot be sent (any more); the reason is written
};

class Frame_source {
  public:
    explicit Frame_source(Source_options options = {});
    ~Frame_source(); // stops the worker and joins it (one read, one piece's
                     // compression or one coset's work)
    Frame_source(Frame_source const&) = delete;
    Frame_source& operator=(Frame_source const&) = delete;

    // The file is dir + "/" + name. Stats it, plans the frames and starts the
    // worker; capacity is clamped to the sender's range (format/sender_settings.h),
    // error_fraction to [0.2, 0.8].
    // Prints nothing: a failure is kept for the first next().
    void open(std::string const& name, std::string const& dir, int capacity, double error_fraction);

    // open() found the file cannot be sent; next() says why.
    bool has_failed() const { return !error_.empty(); }
    // N: frames of the data phase, fixed once the coding is settled (at the
    // end of the header phase at the latest); 0 before that, and when the
    // file cannot be sent.
    int data_phase_frames() const { return data_phase_frames_; }
    void end_header_phase();
    Pull_result next(std::vector<uint8_t>& frame, std::string* error);

    std::string const& path() const { return path_; }
    // These describe the coded stream once is_coding_settled().
    bool is_coding_settled() const { return coding_settled_; }
    bool is_zstd() const { return header_.zstd; }
    uint32_t transfer_id() const { return transfer_id_; }
    format::Code_layout const& layout() const { return layout_; }
    // The whole file has been hashed: header frames carry its SHA-256.
    bool is_hash_known() const;
    uint64_t pass() const { return pass_; }
    // Frames given out as stand-ins while a chunk was not ready.
    uint64_t stall_frames() const { return stall_frames_; }

  private:
    struct Worker;

    Pull_result header_frame(std::vector<uint8_t>& frame);
    void add_slices(format::Header& header);
    uint8_t const* batch_payloads(uint64_t& first_place);
    void wait_for_first_frame();
    void want(std::atomic<uint32_t>& wanted, uint32_t value);
    bool data_frame(uint32_t position, std::vector<uint8_t>& frame);
    void settle_coding(bool now);
    void start_coding(format::Code_layout const& layout, bool zstd);
    bool is_owner_thread() const { return owner_ == std::this_thread::get_id(); }

    Source_options options_;
    std::thread::id const owner_ = std::this_thread::get_id(); // the thread that made the source
    std::string path_;
    std::string error_; // why the file cannot be sent (any more)
    format::Header header_;
    format::Code_layout layout_;
    format::Code_layout raw_layout_; // the file's own layout, planned at open()
    uint32_t raw_id_ = 0;            // the id the file has when sent raw
    double error_fraction_ = 0.5;    // as open() was given it
    struct stat stat_
    {
    };                            // the file as open() saw it
    bool coding_settled_ = false; // layout_, transfer_id_, N and the encoder are set
    uint32_t transfer_id_ = 0;
    uint64_t pass_ = 0;
    int data_phase_frames_ = 0;
    bool header_phase_ = true;
    uint32_t position_ = 0; // data-phase frames given out
    uint64_t stall_frames_ = 0;
    bool first_pull_ = true;                // no frame given out yet
    uint32_t slice_groups_ = 0;             // live slice groups; 0: no slices
    uint32_t batch_ = 0;                    // batch of slices being sent
    uint32_t batch_slice_ = 0;              // its next slice
    int64_t current_chunk_ = -1;            // chunk of the last data frame
    uint8_t const* current_slot_ = nullptr; // its payloads, once the worker has them
    std::shared_ptr<Worker> worker_;        // shared with the worker thread
};

} // namespace qrbeam::framegen
