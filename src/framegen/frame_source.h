// SPDX-License-Identifier: MIT
// Frame_source: one file as the sequence of frame bytes the producer shows:
// header frames for as long as the header phase lasts, then exactly N
// data-phase frames (coded data frames with a header copy every
// header_copy_period frames), then the end.
//
// The file is read, hashed and erasure-coded on the source's own worker
// thread, one group of blocks at a time, while the owner sends the frames of
// the group before it; so no call waits for the disk. A group that is not
// ready within max_wait_ms gives an extra header frame (not counted in N)
// instead of a longer wait. open() only stats the file; read errors and a
// file that changes under us surface as an error at the next call of next().
// The owner never takes a lock: what the worker hands over is published
// through atomics.
//
// One owner thread calls every method; the worker is private.
#pragma once

#include "code_layout.h"
#include "frame_format.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qrbeam::framegen {

// One header copy opens every run of this many data-phase frames.
constexpr uint32_t header_copy_period = 50;

struct Source_options
{
    uint64_t group_budget_bytes = 8u << 20; // coded bytes of one group (two are held)
    int max_wait_ms = 8;                    // longest a pull waits for a group still being coded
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
    ~Frame_source(); // stops the worker; waits for it at most a few ms
    Frame_source(Frame_source const&) = delete;
    Frame_source& operator=(Frame_source const&) = delete;

    // The file is dir + "/" + name. Stats it, plans the frames and starts the
    // worker; capacity is clamped to [95, 1205], error_fraction to [0.2, 0.8].
    // Prints nothing: a failure is kept for the first next().
    void open(std::string const& name, std::string const& dir, int capacity, double error_fraction);

    // N: frames of the data phase; 0 when the file cannot be sent at all.
    int data_phase_frames() const { return data_phase_frames_; }
    void end_header_phase() { header_phase_ = false; }
    Pull_result next(std::vector<uint8_t>& frame, std::string* error);

    std::string const& path() const { return path_; }
    uint32_t transfer_id() const { return transfer_id_; }
    frame::Code_layout const& layout() const { return layout_; }
    // The whole file has been hashed: header frames carry its SHA-256.
    bool is_hash_known() const;
    // Frames given out as stand-ins while a group was not ready.
    uint64_t stall_frames() const { return stall_frames_; }

  private:
    struct Worker;

    Pull_result header_frame(std::vector<uint8_t>& frame);
    Pull_result data_frame(uint32_t index, std::vector<uint8_t>& frame);

    Source_options options_;
    std::string path_;
    std::string error_; // why the file cannot be sent (any more)
    frame::Header header_;
    frame::Code_layout layout_;
    uint32_t transfer_id_ = 0;
    int data_phase_frames_ = 0;
    bool header_phase_ = true;
    uint32_t position_ = 0; // data-phase frames given out
    uint64_t stall_frames_ = 0;
    std::vector<uint8_t> header_bytes_;     // header frame as last built
    int64_t current_group_ = -1;            // group of the last data frame
    uint8_t const* current_slot_ = nullptr; // its payloads, once the worker has them
    std::shared_ptr<Worker> worker_;        // shared with the worker thread
};

} // namespace qrbeam::framegen
