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

// Where a symbol's modules lie: module coordinates (u, v), in modules from
// the symbol's outer top-left corner as it reads (module (c, r) has its
// centre at (c + 0.5, r + 0.5)), to picture pixels. A projective map; each
// column and row of modules may sit a little off it (a screen scaling by
// nearest neighbour draws modules a pixel wider or narrower), and a smooth
// correction is interpolated between the nodes of a lattice (the alignment
// patterns) where the picture strays from it, as a lens makes it.
struct Module_map
{
    int modules = 0;
    double h[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; // (u, v, 1) -> picture, homogeneous
    std::vector<float> column_shift;           // modules to add to u in each column; empty: none
    std::vector<float> row_shift;              // modules to add to v in each row; empty: none
    std::vector<double> nodes;  // lattice positions on either axis, ascending; may be empty
    std::vector<Point_f> shift; // picture offset at each node, rows of nodes.size()
    int patterns_found = 0;     // finder and alignment patterns it was fitted to; 0: corners only

    Point_f at(double u, double v) const;
};

// The projective map of the unit square onto `g`'s corners, scaled to modules.
Module_map corner_map(Symbol_geometry const& g);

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

// The same, on the grid `map`.
bool sample_modules(Gray_view const& image, Module_map const& map, Module_samples& out);

// How much the three finder patterns look like finder patterns: the
// correlation (-1..1) between the samples and the patterns' dark and light
// modules, separators included. Above about 0.8 a symbol is there.
double finder_match(Module_samples const& s);

// Mean levels of the finder patterns' dark and light modules.
void finder_levels(Module_samples const& s, double& dark_level, double& light_level);

// The share of the modules outside the finder patterns whose level lies in
// the middle half between the finder patterns' dark and light levels: near
// zero for one sharp frame, large when two frames are mixed.
double middle_share(Module_samples const& s);

} // namespace qrbeam::receiver
