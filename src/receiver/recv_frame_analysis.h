// SPDX-License-Identifier: MIT
// One camera frame, looked at by a decoder thread: the QR payloads it holds
// and a report of what happened (read, or a symbol there but mixed, too small
// or unreadable, or no symbol), with the module samples of a symbol that was
// there but not read, for blend recovery on the calling thread.
//
// A failed decode tells nothing of where the symbol was, so the place comes
// from the frames that were read: the sender shows every frame of a file at
// one place, and a camera moves little from one frame to the next. The
// decoder threads share that place through a Symbol_tracker.
#pragma once

#include "receiver/recv_qr_decode.h"
#include "receiver_core/capture_stats.h"
#include "receiver_core/module_grid.h"
#include "receiver_core/symbol_check.h"

#include <mutex>
#include <optional>

namespace qrbeam::receiver {

// Where the symbol was last read; any thread.
class Symbol_tracker {
  public:
    void remember(Symbol_geometry const& g, uint64_t sequence);
    // The geometry read nearest before or after `sequence`, if it is near
    // enough to trust.
    std::optional<Symbol_geometry> recall(uint64_t sequence) const;

  private:
    mutable std::mutex lock;
    // --- under lock
    std::optional<Symbol_geometry> geometry; // the latest by sequence
    uint64_t geometry_sequence = 0;          // the camera frame it was read in
};

struct Frame_analysis
{
    Frame_report report;
    std::vector<std::vector<uint8_t>> payloads;
    Symbol_geometry geometry; // where the symbol lies; modules 0 when unknown
    Module_samples samples;   // set (modules > 0) for a symbol there but not read
};

// Decoder thread. Reads `image` (camera frame number `sequence`) with
// `decoder`, and when nothing is read, samples the place `tracker` knows.
Frame_analysis analyse_frame(Qr_decoder& decoder, Symbol_tracker& tracker, Gray_view const& image,
                             uint64_t sequence, double time_s);

} // namespace qrbeam::receiver
