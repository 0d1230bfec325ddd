// SPDX-License-Identifier: MIT
// A QR symbol's module grid, both ways, in plain C++: drawing the symbol of a
// frame's bytes exactly as the sender shows it, and reading the bytes of a
// grid that blend recovery has guessed. Both need only the grid, never a
// picture, so there is no locating, sampling or thresholding here: that is
// the camera side's work (module_grid.h).
//
// Drawing is fixed to what the sender draws: one byte-mode segment, level L,
// mask 0, the version given by the side. Reading takes any level and mask,
// corrects errors within the code's capacity and parses byte-mode segments
// only; anything else is refused rather than guessed at.
//
// One concept a file, all in src/capture: the field (qr_gf256), where
// things lie in a version's grid and how its codewords are cut into blocks
// (qr_layout), the Reed-Solomon code (qr_reed_solomon), bits in and out of
// the codewords (qr_bits.h), segments (qr_segments), drawing (qr_draw) and
// reading (qr_read). What is fixed per version is worked out once, on first
// use, so a call walks the grid once and codes the blocks in place.
#pragma once

#include <cstdint>
#include <vector>

namespace qrbeam::receiver {

// Modules of a symbol, rows of `modules` values, 1 for dark.
using Module_bits = std::vector<uint8_t>;

// How many of its four neighbours are dark, for each module of `bits`
// (what a blurred picture bleeds into a module comes from them).
std::vector<uint8_t> dark_neighbours(Module_bits const& bits, int modules);

// The module index of each alignment-pattern centre on either axis of a
// symbol `modules` on a side (empty for version 1 or a side that is no
// version's).
std::vector<int> alignment_positions(int modules);

// Draws the symbol the sender shows for payload, module for module: byte mode, level L, mask 0,
// version (modules - 17) / 4. False when modules is not a QR side or the payload does not fit.
bool draw_symbol(std::vector<uint8_t> const& payload, int modules, Module_bits& bits);

// The bytes of a module grid: its format information (either copy, the nearest valid one), any
// level and mask, error correction within the code's capacity. Empty when it cannot be read.
std::vector<uint8_t> read_symbol(Module_bits const& bits, int modules);

} // namespace qrbeam::receiver
