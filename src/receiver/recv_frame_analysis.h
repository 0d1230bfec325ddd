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
//
// The same place keeps the decoders' work small: once it is known, a frame
// is searched in a box around it (search_region.h), and the whole picture
// only twice a second or when no symbol is at the place, so a code that
// moved far, or a new one, is found in that frame.
#pragma once

#include "capture/capture_stats.h"
#include "capture/module_grid.h"
#include "capture/symbol_check.h"
#include "receiver/recv_qr_decode.h"

#include <mutex>
#include <optional>

namespace qrbeam::receiver {

// The whole picture is searched this often even when the symbol's place is
// known: every whole_look_period_s of frame time, or, for frames without a
// time, every whole_look_frames-th frame.
constexpr double whole_look_period_s = 0.5;
constexpr uint64_t whole_look_frames = 15;

// Where the symbol was last read, and when the whole picture was last
// searched; any thread.
class Symbol_tracker {
  public:
    void remember(Symbol_geometry const& g, uint64_t sequence);
    // The geometry read nearest before or after `sequence`, if it is near
    // enough to trust.
    std::optional<Symbol_geometry> recall(uint64_t sequence) const;
    // Whether camera frame `sequence` at `time_s` (-1: unknown) is the one
    // to search the whole picture; true claims the turn for this frame.
    bool take_whole_look(uint64_t sequence, double time_s);

  private:
    mutable std::mutex lock;
    // --- under lock
    std::optional<Symbol_geometry> geometry; // the latest by sequence
    uint64_t geometry_sequence = 0;          // the camera frame it was read in
    double whole_look_s = -1;                // frame time of the last whole look; -1: none
};

// How a frame was searched for its code.
enum class Frame_search
{
    whole,             // the whole picture: no place known, or its turn came
    region,            // only the box around the place last read
    region_then_whole, // the box, then (no symbol at the place) the whole picture
};

struct Frame_analysis
{
    Frame_report report;
    Frame_search search = Frame_search::whole;
    std::vector<std::vector<uint8_t>> payloads;
    Symbol_geometry geometry; // where the symbol lies; modules 0 when unknown
    Module_samples samples;   // set (modules > 0) for a symbol there but not read
};

// Decoder thread. Reads `image` (camera frame number `sequence`) with
// `decoder`, around the place `tracker` knows or in the whole picture, and
// when nothing is read, samples that place.
Frame_analysis analyse_frame(Qr_decoder& decoder, Symbol_tracker& tracker, Gray_view const& image,
                             uint64_t sequence, double time_s);

} // namespace qrbeam::receiver
