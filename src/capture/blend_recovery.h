// SPDX-License-Identifier: MIT
// Blend recovery: reading a camera frame that mixes two sender frames when
// one of them is known. A camera's exposure that straddles a change of the
// sender's frame, or a rolling shutter that reads the top of the picture
// before the change and the bottom after it, leaves a symbol whose finder
// patterns are sharp (every frame shares them) and whose data modules are a
// mix. Where the other frame of the mix was read in a neighbouring camera
// frame, its modules are drawn again exactly as the sender drew them, and the
// unknown frame's modules come out of the mix.
//
// How: the mix changes down the picture (rolling shutter), so the modules are
// taken in bands of picture rows. Within a band, modules are grouped by the
// known frames' values there; inside a group only the unknown frame varies,
// and the mix is monotonic in it, so a two-class split of the group's levels
// reads it, whatever the mix ratio or the camera's gamma. The split's
// separation against its spread says how far to trust the band. Estimates of
// one unknown frame from consecutive camera frames add up, band by band where
// they agree. The modules found are only a guess: the QR code's own error
// correction, the frame's CRC and the file's SHA-256 decide, as for any frame.
//
// Plain C++; drawing a frame's modules and reading a module grid are given
// as functions (qr_symbol.h has both), so a caller can bring its own.
#pragma once

#include "capture/capture_stats.h"
#include "capture/module_grid.h"
#include "capture/qr_symbol.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace qrbeam::receiver {

// Draws the symbol of a frame's bytes with the given side in modules, as the
// sender does; false when it cannot.
using Draw_modules =
    std::function<bool(std::vector<uint8_t> const& payload, int modules, Module_bits& bits)>;
// Reads the bytes of a module grid; empty when the QR code's own correction
// cannot.
using Read_modules = std::function<std::vector<uint8_t>(Module_bits const& bits, int modules)>;

// The unknown frame's modules mixed into `samples` with `known` (each a
// Module_bits of the same side), as a score per module: above 0 dark, below
// light; its size says how sure (up to 1), no more than 0.001 for a best
// guess where the mix does not show it clearly, 0 where nothing is known.
std::vector<float> separate_unknown(Module_samples const& samples,
                                    std::vector<Module_bits const*> const& known);

// Adds `more` (an estimate from another camera frame) into `into`, band by
// band from one side (the rolling shutter puts the older frame on top) up
// to the first band where the two disagree, which reads another frame.
void add_agreeing(std::vector<float>& into, std::vector<float> const& more,
                  Module_samples const& more_samples, bool unknown_on_top);

// One camera frame as the decoder threads left it.
struct Camera_observation
{
    Frame_report report;
    std::vector<std::vector<uint8_t>> payloads; // read, and recovered when settled
    Module_samples samples;                     // a symbol there but not read: modules > 0
};

struct Recovery_counts
{
    uint64_t tried = 0;     // frames with a symbol not read and a known neighbour
    uint64_t recovered = 0; // of them, frames read from the mix
};

// Calling thread only.
class Blend_recovery {
  public:
    Blend_recovery(Draw_modules draw, Read_modules read);

    // Takes one camera frame in any order; appends to `settled`, in camera
    // order, the frames nothing more will be learnt for, with any recovered
    // payload added to their payloads and their outcome `recovered`. A frame
    // that comes after the later ones were settled is settled at once, as it
    // came: every frame given is settled exactly once.
    void add(Camera_observation observation, std::vector<Camera_observation>& settled);
    // Settles every frame still held.
    void flush(std::vector<Camera_observation>& settled);

    Recovery_counts counts() const { return totals; }

  private:
    // The unknown frame of a mix as separate_unknown scores it against
    // known frames, named by their drawn modules' keys.
    struct Separation
    {
        std::vector<uint64_t> known;
        std::shared_ptr<std::vector<float> const> scores;
    };
    struct Held
    {
        Camera_observation frame;
        std::size_t known_when_tried = 0; // payloads near it at its last attempt
        bool counted = false;             // counted in totals.tried
        bool stitched = false;            // tried with its next neighbour, no frame known
        // Worked out once, for every attempt while the frame is held:
        std::vector<std::vector<std::size_t>> bands; // module indices by picture rows
        std::deque<Separation> separations;          // of the unknown frame, the latest last
        std::set<std::vector<uint64_t>> tried;       // attempts made (they do not change)
    };

    // What a run starting at a camera frame was last solved with.
    struct Run_tried
    {
        uint64_t last_sequence = 0;
        std::size_t known = 0; // payloads within the run
        uint64_t before = 0;   // content hash of the known frame before it; 0: none
        uint64_t after = 0;    // and after it
        bool operator!=(Run_tried const& o) const
        {
            return last_sequence != o.last_sequence || known != o.known || before != o.before ||
                   after != o.after;
        }
    };

    // The known frames around one unread frame, gathered once for all the
    // attempts on it.
    struct Known_near
    {
        std::size_t at = 0;                     // the frame's index in the window
        int modules = 0;                        // its symbol's side
        std::vector<Module_bits const*> before; // known up to two frames before, nearest first
        std::vector<Module_bits const*> after;  // known up to two frames after, nearest first
        std::vector<Module_bits const*> all;    // before, then after
        Module_bits const* own = nullptr;       // what it gave itself already, if anything
    };

    void work(bool flushing);
    bool solve_runs(bool flushing);
    bool solve_run_at(std::size_t first, std::size_t last, Module_bits const* before,
                      Module_bits const* after);
    std::size_t payloads_near(std::size_t at) const;
    void settle_first(std::vector<Camera_observation>& settled);
    bool try_to_recover(std::size_t at);
    Known_near gather_known(std::size_t at);
    bool try_known_frames(Known_near const& near);
    bool try_separation(Known_near const& near, std::vector<Module_bits const*> const& known);
    bool try_neighbours(Known_near const& near);
    std::vector<Module_bits const*> known_around(std::size_t at, std::size_t neighbour,
                                                 int modules);
    bool try_with_neighbour(Known_near const& near, Module_bits const* known, std::size_t neighbour,
                            Module_bits const* known_there);
    bool try_estimates_added(Known_near const& near, std::vector<float> const& alone,
                             std::vector<float> const& more, std::size_t neighbour);
    bool try_halves_joined(Known_near const& near, std::vector<float> const& alone,
                           std::vector<float> const& more, std::size_t neighbour);
    bool try_stitching(std::size_t at);
    bool try_joins(std::vector<float> const& upper, std::vector<float> const& lower,
                   std::vector<std::vector<std::size_t>> const& bands,
                   std::vector<Module_bits const*> const& known, Camera_observation& target);
    Module_bits const* bits_of(std::vector<uint8_t> const& payload, int modules);
    uint64_t key_of(Module_bits const* bits) const;
    std::vector<std::vector<std::size_t>> const& bands_at(std::size_t at);
    std::shared_ptr<std::vector<float> const>
    separation(std::size_t at, std::vector<Module_bits const*> const& known);
    bool is_new_attempt(std::size_t at, std::vector<uint64_t> attempt);
    bool try_read(std::vector<float> const& scores, int modules,
                  std::vector<Module_bits const*> const& known, Camera_observation& target);

    Draw_modules draw;
    Read_modules read;
    std::map<uint64_t, Camera_observation> arriving; // not yet in order
    uint64_t next_sequence = 0;
    // In camera order: settled frames kept as context, then frames waiting
    // for their later neighbours.
    std::deque<Held> window;
    std::size_t settled_in_window = 0;
    std::map<uint64_t, Module_bits> drawn; // modules of payloads by content hash, bounded
    std::deque<uint64_t> drawn_order;
    std::map<uint64_t, Run_tried> runs_tried; // by the run's first camera frame
    Recovery_counts totals;
};

} // namespace qrbeam::receiver
