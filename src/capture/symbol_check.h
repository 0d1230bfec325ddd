// SPDX-License-Identifier: MIT
// What the picture of one camera frame says about its symbol, once a
// decoder has had its try: for a frame that was read, the symbol's side in
// modules (from its timing patterns); for one that was not, whether a symbol
// is there at the place a nearby frame was read, and why it failed: too few
// pixels per module, a blurred or noisy picture, two sender frames mixed, or
// none of these.
//
// Plain C++ over a gray buffer, no decoder and no threads: qrbeam-recv's
// decoder threads and the web page's worker both call it. Where the symbol
// was last read is the caller's to keep.
#pragma once

#include "capture/capture_stats.h"
#include "capture/module_grid.h"
#include "capture/module_texture.h"

#include <optional>

namespace qrbeam::receiver {

// A symbol's place read this many camera frames away is still trusted: the
// sender keeps it, and a camera moves little from one frame to the next.
constexpr uint64_t symbol_recall_frames = 30;

// The correlation (-1..1) of the levels along both timing patterns of `g`
// with the dark, light, dark, ... they hold; 0 when they leave the picture.
double timing_match(Gray_view const& image, Symbol_geometry const& g);

// The side in modules of the symbol whose outer corners are `corners`, from
// the timing patterns between its finder patterns; 0 when none fits.
int count_modules(Gray_view const& image, Point_f const (&corners)[4]);

// Whether corners a and b lie within px of each other at the top left and
// bottom right (a symbol's two opposite corners place it).
bool corners_near(Point_f const (&a)[4], Point_f const (&b)[4], double px);

// Whether a symbol read with outer corners `corners` lies where `known` was
// read (its corners within a few pixels), so its side is known's.
bool is_at_known_place(Point_f const (&corners)[4], Symbol_geometry const& known);

// A symbol read with outer corners `corners`: its geometry, the side taken
// from `known` when the corners have not moved or its timing patterns fit
// that side (the sender keeps a file's version), else counted. modules is 0
// when no side fits.
Symbol_geometry read_symbol_geometry(Gray_view const& image, Point_f const (&corners)[4],
                                     std::optional<Symbol_geometry> const& known);

// Why a frame that no decoder read failed, judged at the place `known`.
struct Unread_verdict
{
    Frame_outcome outcome = Frame_outcome::unreadable; // too_small, blurred, mixed, unreadable
    double module_px = 0;
    Module_texture texture; // how soft the picture is
    Module_samples samples; // the picture at every module centre
};

// Empty when no symbol is at `known` (its finder patterns do not match).
std::optional<Unread_verdict> judge_unread_frame(Gray_view const& image,
                                                 Symbol_geometry const& known);
// The same on a grid already fitted (grid_fit.h).
std::optional<Unread_verdict> judge_unread_frame(Gray_view const& image, Module_map const& grid);

} // namespace qrbeam::receiver
