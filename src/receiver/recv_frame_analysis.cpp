// SPDX-License-Identifier: MIT
// A frame that was read gives the symbol's corners (either engine) and, from
// its timing patterns, its side in modules (symbol_check.h); the tracker
// keeps the latest. A frame that was not read is judged there, on the grid
// fitted to its own patterns (grid_fit.h), and a grid fitted to most of them
// moves the place along. Fitting costs several times a read, so a frame that
// was read is not fitted. Corners read in a search region are mapped back to
// the picture before anything else sees them. In a search region ZBar, the
// dearer engine, looks only after the samples: not at a frame mixed past
// reading.
#include "receiver/recv_frame_analysis.h"

#include "capture/grid_fit.h"
#include "capture/search_region.h"

namespace qrbeam::receiver {

namespace {

// A symbol this mixed (the share of its modules at mid-gray) is left to
// blend recovery: ZBar read 1 of 255 such camera frames on the camera bench's
// videos, and it costs several times the samples that tell.
constexpr double hopeless_middle_share = 0.15;

} // namespace

void Symbol_tracker::remember(Symbol_geometry const& g, uint64_t sequence)
{
    std::lock_guard<std::mutex> hold(lock);
    if (geometry && sequence < geometry_sequence)
        return;
    geometry = g;
    geometry_sequence = sequence;
}

std::optional<Symbol_geometry> Symbol_tracker::recall(uint64_t sequence) const
{
    std::lock_guard<std::mutex> hold(lock);
    if (!geometry)
        return std::nullopt;
    uint64_t const apart =
        sequence > geometry_sequence ? sequence - geometry_sequence : geometry_sequence - sequence;
    if (apart > symbol_recall_frames)
        return std::nullopt;
    return geometry;
}

bool Symbol_tracker::take_whole_look(uint64_t sequence, double time_s)
{
    if (time_s < 0)
        return sequence % whole_look_frames == 0;
    std::lock_guard<std::mutex> hold(lock);
    // Decoder threads finish frames a little out of order; a time far back
    // is the next input's start.
    bool const due = whole_look_s < 0 || time_s >= whole_look_s + whole_look_period_s ||
                     time_s < whole_look_s - 2 * whole_look_period_s;
    if (due)
        whole_look_s = time_s;
    return due;
}

namespace {

// The codes `decoder` reads with `engines` in `region` of `image`, where
// modules `known` wide lie, with the corners it reports (in `where`) mapped
// back to the picture.
std::vector<std::vector<uint8_t>> decode_region(Qr_decoder& decoder, Gray_view const& image,
                                                Search_region const& region,
                                                Symbol_geometry const& known, Qr_engines engines,
                                                std::vector<Symbol_geometry>& where)
{
    // Decoder thread: each keeps its own shrunk pixels.
    thread_local std::vector<uint8_t> shrunk;
    auto found = decoder.decode_close(region_pixels(image, region, shrunk),
                                      module_pixels(known) / region.scale, &where, engines);
    for (auto& g : where)
        for (auto& c : g.corners)
            c = to_picture(region, c);
    return found;
}

// A frame whose payloads were read: its report, and where its symbol lies
// when `where` (the decoder's corners) or the symbol's own patterns near
// `known` tell.
void note_read(Frame_analysis& a, Symbol_tracker& tracker, Gray_view const& image,
               std::vector<Symbol_geometry> const& where,
               std::optional<Symbol_geometry> const& known)
{
    a.report.outcome = Frame_outcome::read;
    for (auto const& p : a.payloads)
        a.report.contents.push_back(content_hash(p.data(), p.size()));
    if (where.size() == 1) {
        a.geometry = read_symbol_geometry(image, where.front().corners, known);
        if (a.geometry.modules > 0) {
            a.report.module_px = module_pixels(a.geometry);
            tracker.remember(a.geometry, a.report.sequence);
        }
    } else if (known) {
        // The decoder told no place: the symbol's own patterns do.
        Module_map const grid = fit_module_grid(image, *known);
        if (is_well_fitted(grid)) {
            a.geometry = geometry_of(grid);
            a.report.module_px = module_pixels(a.geometry);
            tracker.remember(a.geometry, a.report.sequence);
        }
    }
}

} // namespace

Frame_analysis analyse_frame(Qr_decoder& decoder, Symbol_tracker& tracker, Gray_view const& image,
                             uint64_t sequence, double time_s)
{
    Frame_analysis a;
    a.report.sequence = sequence;
    a.report.time_s = time_s;
    std::optional<Symbol_geometry> const known = tracker.recall(sequence);
    bool const whole_turn = tracker.take_whole_look(sequence, time_s);
    Search_region region;
    if (known && !whole_turn)
        region = region_around(*known, image.width, image.height);
    std::vector<Symbol_geometry> where;
    if (region.width > 0) {
        a.search = Frame_search::region;
        a.payloads = decode_region(decoder, image, region, *known, Qr_engines::zxing_only, where);
    } else {
        a.payloads = decoder.decode(image, nullptr, &where);
    }
    if (!a.payloads.empty()) {
        note_read(a, tracker, image, where, known);
        return a;
    }
    if (!known)
        return a;
    Module_map const grid = fit_module_grid(image, *known);
    std::optional<Unread_verdict> verdict = judge_unread_frame(image, grid);
    if (!verdict) {
        // No symbol where it was: it moved, or another came; look everywhere.
        if (a.search == Frame_search::region) {
            a.search = Frame_search::region_then_whole;
            a.payloads = decoder.decode(image, nullptr, &where);
            if (!a.payloads.empty())
                note_read(a, tracker, image, where, known);
        }
        return a;
    }
    if (a.search == Frame_search::region &&
        middle_share(verdict->samples) < hopeless_middle_share) {
        a.payloads = decode_region(decoder, image, region, *known, Qr_engines::zbar_only, where);
        if (!a.payloads.empty()) {
            note_read(a, tracker, image, where, known);
            return a;
        }
    }
    if (is_well_fitted(grid)) {
        a.geometry = geometry_of(grid);
        tracker.remember(a.geometry, sequence);
    } else {
        a.geometry = *known;
    }
    a.report.outcome = verdict->outcome;
    a.report.module_px = verdict->module_px;
    a.samples = std::move(verdict->samples);
    return a;
}

} // namespace qrbeam::receiver
