// SPDX-License-Identifier: MIT
// The receiver's threads. One reader thread demuxes, decodes and converts
// every input to gray frames (recv_input); a small pool of decoder threads
// finds QR codes in them (recv_qr_decode); the calling thread gets the
// payloads, one at a time, and is the only one that touches the receiver core.
// Frames are decoded out of order, which the core accepts. This file knows
// nothing of the frame format or of output files.
#pragma once

#include "capture/blend_recovery.h"
#include "capture/capture_stats.h"
#include "receiver/recv_input.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qrbeam::receiver {

// Counts shared with whoever prints progress; written by the pipeline's threads.
struct Pipeline_counts
{
    std::atomic<uint64_t> frames_read{0};    // gray frames made, all inputs (reader)
    std::atomic<uint64_t> frames_decoded{0}; // frames in which a QR code was found (decoders)
    std::atomic<bool> reading_live{false};   // the input being read is live (reader)
    std::atomic<int> input_index{-1};        // which input is being read (reader)
};

// What the calling thread is told. Every hook runs on the calling thread.
struct Pipeline_hooks
{
    std::function<void(std::vector<uint8_t> const&)> on_payload; // one QR code's bytes
    // What became of one camera frame, after its payloads; camera frames are
    // numbered across all inputs. Optional.
    std::function<void(Frame_report const&)> on_frame_report;
    std::function<void(std::string const&)> on_input_error; // one line per bad input
    // Called after each batch of payloads and at least every 100 ms; returns
    // false to end the live input being read (a camera whose transfers are
    // all done); reading goes on with the next input. Ignored for files.
    std::function<bool()> on_tick;
    // Each camera frame as blend recovery is given it, before recovery: for
    // recording a run and trying recovery on it again offline. Optional.
    std::function<void(Camera_observation const&)> on_observation;
};

// Reads `inputs` in order and feeds their QR payloads to `hooks` until they
// are all read or `stop` is set (by a signal handler). With `recover_blends`,
// a frame that mixes two sender frames, one of them read nearby, is read
// from the mix (blend_recovery.h); payloads then come a few frames late.
// Live inputs (cameras) drop their oldest waiting frame rather than fall
// behind. Returns when every thread has ended.
void run_frame_pipeline(std::vector<Input_source> const& inputs, int decoder_threads,
                        std::atomic<bool> const& stop, Pipeline_hooks const& hooks,
                        Pipeline_counts& counts, bool recover_blends = true);

} // namespace qrbeam::receiver
