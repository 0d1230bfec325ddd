// SPDX-License-Identifier: MIT
// A frame that was read gives the symbol's corners (from the decoder) and,
// from its timing patterns, its side in modules (symbol_check.h); the
// analyser keeps the latest. A frame that was not read is judged at that
// place, on the grid fitted to its own patterns (grid_fit.h), and a grid
// fitted to most of them moves the place along. Fitting costs several times
// a read, so a frame that was read is not fitted, and a grid fitted well is
// used again while the symbol has not moved. Where no frame was read yet
// (a camera blurring every one), or the symbol left its place, a whole
// picture read in vain is searched for finder patterns (finder_search.h): a
// symbol found so is judged, and its place kept, as if it had been read
// there. Corners read in a box are mapped back to the picture before
// anything else sees them; so is a picture part's offset. The decoder's
// second read of a box comes only after the samples, and not for a frame
// mixed past reading.
#include "capture/frame_analysis.h"

#include "capture/finder_search.h"
#include "capture/grid_fit.h"
#include "capture/symbol_check.h"

#include <cassert>
#include <cmath>

namespace qrbeam::receiver {

namespace {

// A symbol this mixed (the share of its modules at mid-gray) is left to
// blend recovery: ZBar read 1 of 255 such camera frames on the camera bench's
// videos, and it costs several times the samples that tell.
constexpr double hopeless_middle_share = 0.15;

// A fitted grid is used again while the symbol's corners stay this close to
// where it was fitted from (a decoder's corners wander by about a pixel),
// for frames at most this far apart.
constexpr double refit_px = 1.5;
constexpr uint64_t refit_frames = 15;

uint64_t frames_apart(uint64_t a, uint64_t b)
{
    return a > b ? a - b : b - a;
}

// A geometry moved by (dx, dy) pixels.
Symbol_geometry shifted(Symbol_geometry g, double dx, double dy)
{
    for (auto& c : g.corners) {
        c.x += dx;
        c.y += dy;
    }
    return g;
}

// A module map moved by (dx, dy) pixels.
Module_map shifted(Module_map m, double dx, double dy)
{
    for (int i = 0; i < 3; ++i) {
        m.h[i] += dx * m.h[6 + i];
        m.h[3 + i] += dy * m.h[6 + i];
    }
    return m;
}

bool is_near(Symbol_geometry const& a, Symbol_geometry const& b)
{
    return a.modules == b.modules && corners_near(a.corners, b.corners, refit_px);
}

Look whole_look(int width, int height)
{
    Look look;
    look.whole = true;
    look.region.width = width;
    look.region.height = height;
    return look;
}

} // namespace

std::optional<Symbol_geometry> Frame_analyser::recall(uint64_t sequence) const
{
    std::lock_guard<std::mutex> hold(lock);
    if (!geometry || frames_apart(sequence, geometry_sequence) > symbol_recall_frames)
        return std::nullopt;
    return geometry;
}

void Frame_analyser::remember(Symbol_geometry const& g, uint64_t sequence)
{
    assert(g.modules > 0 && "a place remembered without its side");
    std::lock_guard<std::mutex> hold(lock);
    if (geometry && sequence < geometry_sequence)
        return;
    geometry = g;
    geometry_sequence = sequence;
}

bool Frame_analyser::take_whole_look(uint64_t sequence, double time_s)
{
    if (time_s < 0)
        return sequence % whole_look_frames == 0;
    std::lock_guard<std::mutex> hold(lock);
    // Frames are finished a little out of order (decoder threads); a time
    // far back is the next input's start.
    bool const due = whole_look_s < 0 || time_s >= whole_look_s + whole_look_period_s ||
                     time_s < whole_look_s - 2 * whole_look_period_s;
    if (due)
        whole_look_s = time_s;
    return due;
}

// The grid (picture pixels) of the symbol at `known`, fitted in `picture`,
// or the one fitted last while the symbol has not moved.
Module_map Frame_analyser::grid_at(Picture_part const& picture, Symbol_geometry const& known,
                                   uint64_t sequence)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        if (fitted && is_near(known, fitted_from) &&
            frames_apart(sequence, fitted_sequence) <= refit_frames)
            return *fitted;
    }
    Module_map const local = fit_module_grid(picture.view, shifted(known, -picture.x, -picture.y));
    Module_map grid = shifted(local, picture.x, picture.y);
    if (is_well_fitted(grid)) {
        std::lock_guard<std::mutex> hold(lock);
        fitted = grid;
        fitted_from = known;
        fitted_sequence = sequence;
    }
    return grid;
}

Look Frame_analyser::begin(Frame_analysis& a, uint64_t sequence, double time_s, int width,
                           int height)
{
    assert(width > 0 && height > 0 && "a frame without pixels");
    a = Frame_analysis{};
    a.report.sequence = sequence;
    a.report.time_s = time_s;
    a.width = width;
    a.height = height;
    a.known = recall(sequence);
    bool const whole_turn = take_whole_look(sequence, time_s);
    if (a.known && !whole_turn) {
        Look look;
        look.region = region_around(*a.known, width, height);
        if (look.region.width > 0) {
            a.search = Frame_search::region;
            look.module_px = module_pixels(*a.known) / look.region.scale;
            return look;
        }
    }
    return whole_look(width, height);
}

// A frame whose payloads were read: its report, and where its symbol lies
// when `where` (the decoder's corners, picture pixels) or the symbol's own
// patterns near the known place tell.
void Frame_analyser::note_read(Frame_analysis& a, std::vector<Symbol_geometry> const& where,
                               Picture_part const& picture)
{
    a.report.outcome = Frame_outcome::read;
    for (auto const& p : a.payloads)
        a.report.contents.push_back(content_hash(p.data(), p.size()));
    if (where.size() == 1) {
        std::copy(std::begin(where[0].corners), std::end(where[0].corners), std::begin(a.read_at));
        a.read_at_known = true;
        Symbol_geometry const local = shifted(where[0], -picture.x, -picture.y);
        std::optional<Symbol_geometry> known_local;
        if (a.known)
            known_local = shifted(*a.known, -picture.x, -picture.y);
        Symbol_geometry const g = read_symbol_geometry(picture.view, local.corners, known_local);
        if (g.modules > 0) {
            a.geometry = shifted(g, picture.x, picture.y);
            a.report.module_px = module_pixels(a.geometry);
            a.report.modules = a.geometry.modules;
            remember(a.geometry, a.report.sequence);
        }
    } else if (a.known) {
        // The decoder told no place: the symbol's own patterns do.
        Module_map const grid = grid_at(picture, *a.known, a.report.sequence);
        if (is_well_fitted(grid)) {
            a.geometry = geometry_of(grid);
            a.report.module_px = module_pixels(a.geometry);
            a.report.modules = a.geometry.modules;
            remember(a.geometry, a.report.sequence);
        }
    }
}

// A frame with a symbol at the known place that no look read.
void Frame_analyser::note_unread(Frame_analysis& a)
{
    assert(a.verdict && a.known && "an unread frame judged without a verdict");
    if (is_well_fitted(a.grid)) {
        a.geometry = geometry_of(a.grid);
        remember(a.geometry, a.report.sequence);
    } else {
        a.geometry = *a.known;
    }
    a.report.outcome = a.verdict->outcome;
    a.report.module_px = a.verdict->module_px;
    a.report.modules = a.geometry.modules;
    a.report.lone_contrast = a.verdict->texture.lone_contrast;
    a.report.spread = a.verdict->texture.spread;
    a.samples = std::move(a.verdict->samples);
    a.verdict.reset();
}

std::optional<Look> Frame_analyser::take(Frame_analysis& a, Look const& look, Look_result read,
                                         Picture_part const& picture)
{
    assert(picture.view.pixels && "a look taken without its picture");
    for (auto& g : read.where)
        for (auto& c : g.corners)
            c = to_picture(look.region, c);
    if (!read.payloads.empty()) {
        a.payloads = std::move(read.payloads);
        note_read(a, read.where, picture);
        return std::nullopt;
    }
    if (look.second) {
        note_unread(a);
        return std::nullopt;
    }
    if (!a.known || a.search == Frame_search::region_then_whole) {
        // Nothing read, and no place known or the symbol gone from it: its
        // finder patterns may still show where it lies, and so why it failed.
        assert(look.whole && "a box looked at without a place");
        std::optional<Symbol_geometry> const located = locate_symbol(picture.view);
        if (!located)
            return std::nullopt;
        a.known = shifted(*located, picture.x, picture.y);
    }
    a.grid = grid_at(picture, *a.known, a.report.sequence);
    a.verdict = judge_unread_frame(picture.view, shifted(a.grid, -picture.x, -picture.y));
    if (!a.verdict) {
        // No symbol where it was: it moved, or another came; look everywhere.
        if (look.whole)
            return std::nullopt;
        a.search = Frame_search::region_then_whole;
        return whole_look(a.width, a.height);
    }
    if (!look.whole && second_engine && middle_share(a.verdict->samples) < hopeless_middle_share) {
        Look again = look;
        again.second = true;
        return again;
    }
    note_unread(a);
    return std::nullopt;
}

Frame_analysis analyse_frame(Frame_analyser& analyser, Look_reader const& read,
                             Gray_view const& image, uint64_t sequence, double time_s)
{
    Frame_analysis a;
    std::vector<uint8_t> shrunk;
    std::optional<Look> look = analyser.begin(a, sequence, time_s, image.width, image.height);
    while (look) {
        Look_result found = read(region_pixels(image, look->region, shrunk), *look);
        look = analyser.take(a, *look, std::move(found), {image, 0, 0});
    }
    return a;
}

} // namespace qrbeam::receiver
