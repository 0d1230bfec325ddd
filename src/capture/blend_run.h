// SPDX-License-Identifier: MIT
// A run of mixed camera frames solved together. When the sender and the
// camera run at nearly the same rate, camera frame j of a run mixes sender
// frames j and j + 1 (the older on top, by the rolling shutter), at a ratio
// that changes down the picture and hardly from one camera frame to the
// next. Per module, the sender frames' bits form a chain linked by the
// camera frames' levels; with the frames read at either end of the run as
// fixed links, every bit of the run gets a score from all the camera frames
// at once, so one poor camera frame in the middle no longer stops a chain,
// and a sender frame never shown pure is still read.
//
// How: per camera frame and band of picture rows, four levels (old and new
// bit: 00, 01, 10, 11), first from a camera frame beside a known frame
// (grouped by its bits, each group split in two), then refined from the
// chain's own posteriors; per module a two-state forward-backward over the
// run. The guesses are only guesses: the QR code's correction decides.
//
// It does not choose which frames form a run or which known frames sit at
// its ends; the caller (blend_recovery.cpp) does, and tries again with other
// ends when a guess does not read.
#pragma once

#include "capture/module_grid.h"
#include "capture/qr_symbol.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace qrbeam::receiver {

// A sender frame of a run read from the camera frames' mixes.
struct Run_read
{
    std::size_t sender = 0;       // 0 .. cameras.size(): its place in the chain
    std::vector<uint8_t> payload; // as read_modules gave it
};

// Whether `bits` (a frame in the mix `samples`) is the older frame of the
// mix: it shows more at the top of the picture than at the bottom.
bool shows_older(Module_samples const& samples, Module_bits const& bits);

// Solves the run `cameras` (consecutive camera frames, every one of the same
// side, camera frame j mixing sender frames j and j + 1), with the sender
// frames known so far in `known` (cameras.size() + 1 of them, null where
// unknown; at least one known). Each guess goes through `read_modules`; a
// frame read is drawn again with `draw_modules` and held fixed while the rest
// is solved again. Returns the frames read, in the order they were read.
std::vector<Run_read>
solve_run(std::vector<Module_samples const*> const& cameras,
          std::vector<Module_bits const*> const& known,
          std::function<bool(std::vector<uint8_t> const&, int, Module_bits&)> const& draw_modules,
          std::function<std::vector<uint8_t>(Module_bits const&, int)> const& read_modules);

} // namespace qrbeam::receiver
