// SPDX-License-Identifier: MIT
// The side in modules is the one whose timing patterns (dark and light
// modules alternating between the finder patterns) best match the picture.
// An unread frame is sampled at the known place, on the grid fitted to its
// own finder and alignment patterns there: finder patterns that match mean
// the symbol is in view, and then the pixels per module, the softness of
// the picture (lone modules dimmed, levels inside modules) and the share of
// mid-gray modules say why it failed.
#include "capture/symbol_check.h"

#include "capture/grid_fit.h"

#include <algorithm>
#include <cmath>

namespace qrbeam::receiver {

namespace {

// finder_match above this: a symbol is in view.
constexpr double finder_threshold = 0.7;
// timing_match at or below this: no symbol of that side.
constexpr double min_timing_match = 0.8;
// middle_share above this: two sender frames are mixed.
constexpr double mixed_threshold = 0.08;
// A picture is soft (blurred or noisy) below soft_lone_contrast of its lone
// modules or above this spread inside modules (module_texture.h); two mixed
// frames keep the first near 1 and the second low.
constexpr double noisy_spread = 0.06;

bool is_soft(Module_texture const& t)
{
    return (t.lone_modules >= 8 && t.lone_contrast < soft_lone_contrast) ||
           (t.even_modules >= 8 && t.spread > noisy_spread);
}

} // namespace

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

int count_modules(Gray_view const& image, Point_f const (&corners)[4])
{
    Symbol_geometry g;
    std::copy(std::begin(corners), std::end(corners), std::begin(g.corners));
    g.modules = 21;
    double const side_px = module_pixels(g) * 21;
    int best = 0;
    double best_match = min_timing_match;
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

bool corners_near(Point_f const (&a)[4], Point_f const (&b)[4], double px)
{
    auto near = [&](int i) { return std::hypot(a[i].x - b[i].x, a[i].y - b[i].y) < px; };
    return near(0) && near(2);
}

bool is_at_known_place(Point_f const (&corners)[4], Symbol_geometry const& known)
{
    return known.modules > 0 && corners_near(corners, known.corners, 3);
}

Symbol_geometry read_symbol_geometry(Gray_view const& image, Point_f const (&corners)[4],
                                     std::optional<Symbol_geometry> const& known)
{
    Symbol_geometry g;
    std::copy(std::begin(corners), std::end(corners), std::begin(g.corners));
    if (known && known->modules > 0) {
        g.modules = known->modules;
        // Moved a little (a hand-held camera): the known side still fits
        // the timing patterns, one check instead of one per version.
        if (is_at_known_place(corners, *known) || timing_match(image, g) > min_timing_match)
            return g;
    }
    g.modules = count_modules(image, corners);
    return g;
}

std::optional<Unread_verdict> judge_unread_frame(Gray_view const& image,
                                                 Symbol_geometry const& known)
{
    return judge_unread_frame(image, fit_module_grid(image, known));
}

std::optional<Unread_verdict> judge_unread_frame(Gray_view const& image, Module_map const& grid)
{
    Unread_verdict v;
    if (!sample_modules(image, grid, v.samples) || finder_match(v.samples) < finder_threshold)
        return std::nullopt;
    v.module_px = module_pixels(geometry_of(grid));
    v.texture = measure_texture(image, grid, v.samples);
    if (v.module_px < min_module_px)
        v.outcome = Frame_outcome::too_small;
    else if (is_soft(v.texture))
        v.outcome = Frame_outcome::blurred;
    else if (middle_share(v.samples) > mixed_threshold)
        v.outcome = Frame_outcome::mixed;
    else
        v.outcome = Frame_outcome::unreadable;
    return v;
}

} // namespace qrbeam::receiver
