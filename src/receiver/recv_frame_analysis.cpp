// SPDX-License-Identifier: MIT
// A frame that was read gives the symbol's corners (zxing-cpp) and, from its
// timing patterns, its side in modules (symbol_check.h); the tracker keeps
// the latest. A frame that was not read is judged there, on the grid fitted
// to its own patterns (grid_fit.h). ZBar reads tell no place; there, and in
// a frame not read, a grid fitted to most of the symbol's patterns moves the
// place along, so a symbol that zxing-cpp seldom reads is not lost.
#include "receiver/recv_frame_analysis.h"

#include "receiver_core/grid_fit.h"

namespace qrbeam::receiver {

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

Frame_analysis analyse_frame(Qr_decoder& decoder, Symbol_tracker& tracker, Gray_view const& image,
                             uint64_t sequence, double time_s)
{
    Frame_analysis a;
    a.report.sequence = sequence;
    a.report.time_s = time_s;
    std::vector<Symbol_geometry> where;
    a.payloads = decoder.decode(image, nullptr, &where);
    if (!a.payloads.empty()) {
        a.report.outcome = Frame_outcome::read;
        for (auto const& p : a.payloads)
            a.report.contents.push_back(content_hash(p.data(), p.size()));
        if (where.size() == 1) {
            a.geometry =
                read_symbol_geometry(image, where.front().corners, tracker.recall(sequence));
            if (a.geometry.modules > 0) {
                a.report.module_px = module_pixels(a.geometry);
                tracker.remember(a.geometry, sequence);
            }
        } else if (std::optional<Symbol_geometry> known = tracker.recall(sequence)) {
            // ZBar tells no place: the symbol's own patterns do.
            Module_map const grid = fit_module_grid(image, *known);
            if (is_well_fitted(grid)) {
                a.geometry = geometry_of(grid);
                a.report.module_px = module_pixels(a.geometry);
                tracker.remember(a.geometry, sequence);
            }
        }
        return a;
    }
    std::optional<Symbol_geometry> known = tracker.recall(sequence);
    if (!known)
        return a;
    Module_map const grid = fit_module_grid(image, *known);
    std::optional<Unread_verdict> verdict = judge_unread_frame(image, grid);
    if (!verdict)
        return a;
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
