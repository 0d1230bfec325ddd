// SPDX-License-Identifier: MIT
// A frame that was read gives the symbol's corners (zxing-cpp) and, from its
// timing patterns, its side in modules; the tracker keeps the latest. A frame
// that was not read is sampled there: finder patterns that match mean the
// symbol is in view, and then the pixels per module and the share of mid-gray
// modules say why it failed. ZBar reads tell no place and leave the tracker
// as it was.
#include "recv_frame_analysis.h"

#include <cmath>

namespace qrbeam::receiver {

namespace {

// A symbol's place read this many camera frames away is still trusted.
constexpr uint64_t recall_frames = 30;
// finder_match above this: a symbol is in view.
constexpr double finder_threshold = 0.7;
// middle_share above this: two sender frames are mixed.
constexpr double mixed_threshold = 0.08;

// Correlation of the levels along both timing patterns of `g` with the
// dark, light, dark, ... they hold; 0 when they leave the picture.
double timing_match(Gray_view const& image, Symbol_geometry const& g)
{
    double sx = 0, sxx = 0, sxy = 0, sy = 0;
    int count = 0;
    for (int i = 8; i < g.modules - 8; ++i) {
        for (int along : {0, 1}) {
            float const v = sample_module(image.pixels, image.width, image.height, image.stride, g,
                                          along ? i : 6, along ? 6 : i);
            if (v < 0)
                return 0;
            double const want = i % 2 ? 1 : 0; // even modules are dark
            sx += v;
            sxx += double(v) * v;
            sy += want;
            sxy += v * want;
            ++count;
        }
    }
    double const vx = sxx - sx * sx / count, vy = sy - sy * sy / count;
    if (count == 0 || vx <= 0 || vy <= 0)
        return 0;
    return (sxy - sx * sy / count) / std::sqrt(vx * vy);
}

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
    if (apart > recall_frames)
        return std::nullopt;
    return geometry;
}

int count_modules(Gray_view const& image, Point_f const (&corners)[4])
{
    Symbol_geometry g;
    std::copy(std::begin(corners), std::end(corners), std::begin(g.corners));
    g.modules = 21;
    double const side_px = module_pixels(g) * 21;
    int best = 0;
    double best_match = 0.8; // a weaker match is no symbol
    for (int modules = 21; modules <= 177 && side_px / modules >= 1.5; modules += 4) {
        g.modules = modules;
        double const match = timing_match(image, g);
        if (match > best_match) {
            best_match = match;
            best = modules;
        }
    }
    return best;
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
            std::optional<Symbol_geometry> known = tracker.recall(sequence);
            a.geometry = where.front();
            // The side in modules is the same while the corners stay put.
            bool const same_place = known && known->modules > 0 &&
                                    std::hypot(known->corners[0].x - a.geometry.corners[0].x,
                                               known->corners[0].y - a.geometry.corners[0].y) < 3 &&
                                    std::hypot(known->corners[2].x - a.geometry.corners[2].x,
                                               known->corners[2].y - a.geometry.corners[2].y) < 3;
            a.geometry.modules =
                same_place ? known->modules : count_modules(image, a.geometry.corners);
            if (a.geometry.modules > 0) {
                a.report.module_px = module_pixels(a.geometry);
                tracker.remember(a.geometry, sequence);
            }
        }
        return a;
    }
    std::optional<Symbol_geometry> known = tracker.recall(sequence);
    if (!known)
        return a;
    Module_samples samples;
    if (!sample_modules(image.pixels, image.width, image.height, image.stride, *known, samples) ||
        finder_match(samples) < finder_threshold)
        return a;
    a.geometry = *known;
    a.report.module_px = module_pixels(*known);
    if (a.report.module_px < min_module_px)
        a.report.outcome = Frame_outcome::too_small;
    else if (middle_share(samples) > mixed_threshold)
        a.report.outcome = Frame_outcome::mixed;
    else
        a.report.outcome = Frame_outcome::unreadable;
    a.samples = std::move(samples);
    return a;
}

} // namespace qrbeam::receiver
