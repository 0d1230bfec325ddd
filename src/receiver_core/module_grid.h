// SPDX-License-Identifier: MIT
// A QR symbol's module grid in a camera picture: where its modules lie (from
// the four outer corners a decoder reported for this or a nearby frame) and
// what the picture holds there. The sender shows every frame of a file at the
// same place with the same version, so the corners of one decoded frame
// locate the symbol in its neighbours too, decoded or not.
//
// Plain C++ over a gray buffer: no decoder, no threads, so the web page can
// build it as it is. It does not find symbols; it only samples a known grid.
#pragma once

#include <cstdint>
#include <vector>

namespace qrbeam::receiver {

// A gray picture, one byte per pixel, rows `stride` bytes apart; not owned.
struct Gray_view
{
    uint8_t const* pixels;
    int width;
    int height;
    int stride;
};

struct Point_f
{
    double x = 0, y = 0;
};

// Where a symbol lies: the outer corners of its modules (quiet zone
// excluded) clockwise from the top left as the symbol reads, and its side in
// modules (21 for version 1, 4 more per version).
struct Symbol_geometry
{
    Point_f corners[4];
    int modules = 0;
};

// The picture's gray level at every module centre, rows of `modules` values,
// and the picture row of each centre (the rolling shutter works by rows).
struct Module_samples
{
    int modules = 0;
    std::vector<float> value;    // 0..255, mean of a small patch at the centre
    std::vector<float> camera_y; // picture row of the centre
};

// Camera pixels per module along the symbol's edges, on average.
double module_pixels(Symbol_geometry const& g);

// The level at the centre of module (col, row) of `g`, as sample_modules
// takes it; -1 off the picture.
float sample_module(uint8_t const* pixels, int width, int height, int stride,
                    Symbol_geometry const& g, int col, int row);

// Samples `pixels` (width x height, rows `stride` bytes apart) at every
// module centre of `g`. False when the grid leaves the picture or g is not a
// valid grid (fewer than 21 modules).
bool sample_modules(uint8_t const* pixels, int width, int height, int stride,
                    Symbol_geometry const& g, Module_samples& out);

// How much the three finder patterns look like finder patterns: the
// correlation (-1..1) between the samples and the patterns' dark and light
// modules, separators included. Above about 0.8 a symbol is there.
double finder_match(Module_samples const& s);

// The share of the modules outside the finder patterns whose level lies in
// the middle half between the finder patterns' dark and light levels: near
// zero for one sharp frame, large when two frames are mixed.
double middle_share(Module_samples const& s);

} // namespace qrbeam::receiver
