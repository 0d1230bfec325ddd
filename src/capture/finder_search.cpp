// SPDX-License-Identifier: MIT
// Every other row is cut into dark and light runs against a local threshold
// (the middle of the darkest and lightest pixels within about 50 pixels, so
// uneven light and a vignette do not matter), and five runs in the
// proportions 1:1:3:1:1 are a finder pattern's crossing. Blur keeps those
// proportions where it dims a lone module past reading: at the middle level
// an edge stays where it was. A crossing is checked down its middle run and
// across again there, which also centres it; crossings of one pattern are
// gathered, and the three that make a right-angled corner of equal legs are
// the symbol's. Its side is the one whose timing patterns fit best, among
// those the legs allow for the patterns' module size.
#include "capture/finder_search.h"

#include "capture/symbol_check.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <vector>

namespace qrbeam::receiver {

namespace {

// The local threshold is the same over a block of block_px pixels square,
// taken over reach_blocks blocks each way.
constexpr int block_px = 16;
constexpr int reach_blocks = 3;
// Darkest and lightest nearby closer than this: no edge there, all light.
constexpr int min_contrast = 32;
constexpr int row_step = 2;
// A finder pattern narrower than this a module is not looked for.
constexpr double min_finder_module_px = 1.5;
// Tolerances of the 1:1:3:1:1 proportions, in modules.
constexpr double ring_tolerance = 0.6;
constexpr double middle_tolerance = 1.6;
// Patterns kept, and tried as corners of a symbol (most crossings first).
constexpr std::size_t max_patterns = 64;
constexpr std::size_t corner_pool = 12;
// A side whose timing patterns correlate this well with the picture. Lower
// than a read symbol's check: blur dims the timing patterns as it dims every
// lone module, and a wrong side is out of step over most of them (near 0).
constexpr double min_side_match = 0.5;

// Per block, the level below which a pixel is dark.
class Local_threshold {
  public:
    explicit Local_threshold(Gray_view const& image);
    bool is_dark(int x, int y) const
    {
        return image.pixels[static_cast<std::size_t>(y) * image.stride + x] <
               level[static_cast<std::size_t>(y / block_px) * blocks_x + x / block_px];
    }
    bool is_inside(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < image.width && y < image.height;
    }

  private:
    Gray_view image;
    int blocks_x = 0, blocks_y = 0;
    std::vector<int> level;
};

Local_threshold::Local_threshold(Gray_view const& image_) : image(image_)
{
    blocks_x = (image.width + block_px - 1) / block_px;
    blocks_y = (image.height + block_px - 1) / block_px;
    std::size_t const blocks = static_cast<std::size_t>(blocks_x) * blocks_y;
    // Every other pixel of every other row tells a block's extremes well
    // enough: a dark or light patch worth a threshold is wider than that.
    std::vector<uint8_t> lo(blocks, 255), hi(blocks, 0);
    for (int y = 0; y < image.height; y += 2) {
        uint8_t const* row = image.pixels + static_cast<std::size_t>(y) * image.stride;
        std::size_t const b = static_cast<std::size_t>(y / block_px) * blocks_x;
        for (int x = 0; x < image.width; x += 2) {
            std::size_t const k = b + x / block_px;
            lo[k] = std::min(lo[k], row[x]);
            hi[k] = std::max(hi[k], row[x]);
        }
    }
    level.assign(blocks, 0);
    for (int by = 0; by < blocks_y; ++by)
        for (int bx = 0; bx < blocks_x; ++bx) {
            int darkest = 255, lightest = 0;
            for (int j = std::max(0, by - reach_blocks);
                 j <= std::min(blocks_y - 1, by + reach_blocks); ++j)
                for (int i = std::max(0, bx - reach_blocks);
                     i <= std::min(blocks_x - 1, bx + reach_blocks); ++i) {
                    std::size_t const k = static_cast<std::size_t>(j) * blocks_x + i;
                    darkest = std::min<int>(darkest, lo[k]);
                    lightest = std::max<int>(lightest, hi[k]);
                }
            // Blur lifts a finder pattern's thin dark ring towards the light
            // around it further than it dims the light ring next to its wide
            // dark middle: the level between them lies above the midpoint.
            if (lightest - darkest >= min_contrast)
                level[static_cast<std::size_t>(by) * blocks_x + bx] =
                    darkest + (lightest - darkest) * 5 / 8;
        }
}

// Whether five runs, dark first, cross a finder pattern; its module size.
bool has_finder_proportions(int const (&run)[5], double& module_px)
{
    int const total = run[0] + run[1] + run[2] + run[3] + run[4];
    module_px = total / 7.0;
    if (module_px < min_finder_module_px)
        return false;
    double const ring = ring_tolerance * module_px;
    return std::abs(run[0] - module_px) < ring && std::abs(run[1] - module_px) < ring &&
           std::abs(run[3] - module_px) < ring && std::abs(run[4] - module_px) < ring &&
           std::abs(run[2] - 3 * module_px) < middle_tolerance * module_px;
}

// Pixels of one colour from (x, y) on along (dx, dy), at most `most`.
int run_along(Local_threshold const& t, int x, int y, int dx, int dy, bool dark, int most)
{
    int n = 0;
    while (n < most && t.is_inside(x, y) && t.is_dark(x, y) == dark) {
        ++n;
        x += dx;
        y += dy;
    }
    return n;
}

// The finder pattern crossed at (x, y), a pixel of its dark middle, checked
// along (dx, dy): the middle run's centre on that line (as an offset from
// (x, y)) and the pattern's module size. False when the five runs there do
// not fit, or the pattern is far wider than `module_px` says.
bool cross_check(Local_threshold const& t, int x, int y, int dx, int dy, double module_px,
                 double& offset, double& module_px_found)
{
    if (!t.is_dark(x, y))
        return false;
    int const most = static_cast<int>(std::ceil(8 * module_px));
    int const back = run_along(t, x, y, -dx, -dy, true, most) - 1;
    int const ahead = run_along(t, x, y, dx, dy, true, most) - 1;
    int run[5];
    run[2] = back + ahead + 1;
    int bx = x - (back + 1) * dx, by = y - (back + 1) * dy;
    run[1] = run_along(t, bx, by, -dx, -dy, false, most);
    run[0] = run_along(t, bx - run[1] * dx, by - run[1] * dy, -dx, -dy, true, most);
    int ax = x + (ahead + 1) * dx, ay = y + (ahead + 1) * dy;
    run[3] = run_along(t, ax, ay, dx, dy, false, most);
    run[4] = run_along(t, ax + run[3] * dx, ay + run[3] * dy, dx, dy, true, most);
    if (!has_finder_proportions(run, module_px_found))
        return false;
    if (module_px_found > 2 * module_px || module_px_found < 0.5 * module_px)
        return false;
    offset = (ahead - back) / 2.0;
    return true;
}

struct Finder_seen
{
    double x = 0, y = 0;  // centre, picture pixels
    double module_px = 0; // mean over its crossings
    int crossings = 0;    // rows that crossed it
};

// A crossing at (x, y) added to the pattern it belongs to, or a new one.
void gather(std::vector<Finder_seen>& seen, double x, double y, double module_px)
{
    for (Finder_seen& f : seen) {
        double const reach = 2 * std::max(f.module_px, module_px);
        if (std::abs(f.x - x) < reach && std::abs(f.y - y) < reach &&
            std::abs(f.module_px - module_px) < 0.5 * f.module_px) {
            double const n = f.crossings;
            f.x = (f.x * n + x) / (n + 1);
            f.y = (f.y * n + y) / (n + 1);
            f.module_px = (f.module_px * n + module_px) / (n + 1);
            f.crossings++;
            return;
        }
    }
    if (seen.size() < max_patterns)
        seen.push_back({x, y, module_px, 1});
}

// The finder patterns of `image`, by rows.
std::vector<Finder_seen> find_patterns(Gray_view const& image)
{
    Local_threshold const t(image);
    std::vector<Finder_seen> seen;
    for (int y = 0; y < image.height; y += row_step) {
        // The last five runs of the row, oldest first: their starts and colours.
        int start[5] = {0, 0, 0, 0, 0}, length[5] = {0, 0, 0, 0, 0};
        bool dark[5] = {false, false, false, false, false};
        int runs = 0;
        int x = 0;
        while (x < image.width) {
            bool const d = t.is_dark(x, y);
            int const n = run_along(t, x, y, 1, 0, d, image.width);
            for (int i = 0; i < 4; ++i) {
                start[i] = start[i + 1];
                length[i] = length[i + 1];
                dark[i] = dark[i + 1];
            }
            start[4] = x;
            length[4] = n;
            dark[4] = d;
            x += n;
            double module_px = 0;
            if (++runs < 5 || !dark[0] || !has_finder_proportions(length, module_px))
                continue;
            int const cx = start[2] + length[2] / 2;
            double down = 0, across = 0, down_module_px = 0, across_module_px = 0;
            if (!cross_check(t, cx, y, 0, 1, module_px, down, down_module_px))
                continue;
            int const cy = static_cast<int>(std::lround(y + down));
            if (!cross_check(t, cx, cy, 1, 0, module_px, across, across_module_px))
                continue;
            gather(seen, cx + across, y + down, (across_module_px + down_module_px) / 2);
        }
    }
    return seen;
}

double distance(Finder_seen const& a, Finder_seen const& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// How far the patterns a (the corner), b and c are from a symbol's three
// finder patterns: equal legs at a right angle, equal modules, legs of 14
// modules or more. Infinite when they are not; b then c clockwise from a.
double corner_misfit(Finder_seen const& a, Finder_seen const& b, Finder_seen const& c)
{
    double const ab = distance(a, b), ac = distance(a, c);
    double const module_px = (a.module_px + b.module_px + c.module_px) / 3;
    if (ab < 12 * module_px || ac < 12 * module_px)
        return INFINITY;
    double const legs = std::abs(std::log(ab / ac));
    double const cosine = ((b.x - a.x) * (c.x - a.x) + (b.y - a.y) * (c.y - a.y)) / (ab * ac);
    double modules = 0;
    for (Finder_seen const* f : {&a, &b, &c})
        modules = std::max(modules, std::abs(std::log(f->module_px / module_px)));
    if (legs > 0.25 || std::abs(cosine) > 0.25 || modules > 0.35)
        return INFINITY;
    return legs + std::abs(cosine) + modules;
}

// The outer corners of a symbol `modules` on a side whose finder patterns'
// centres are tl, tr and bl: an affine grid through them.
Symbol_geometry grid_through(Finder_seen const& tl, Finder_seen const& tr, Finder_seen const& bl,
                             int modules)
{
    double const span = modules - 7;
    Point_f const u{(tr.x - tl.x) / span, (tr.y - tl.y) / span};
    Point_f const v{(bl.x - tl.x) / span, (bl.y - tl.y) / span};
    auto at = [&](double cu, double cv) {
        return Point_f{tl.x + (cu - 3.5) * u.x + (cv - 3.5) * v.x,
                       tl.y + (cu - 3.5) * u.y + (cv - 3.5) * v.y};
    };
    Symbol_geometry g;
    g.modules = modules;
    g.corners[0] = at(0, 0);
    g.corners[1] = at(modules, 0);
    g.corners[2] = at(modules, modules);
    g.corners[3] = at(0, modules);
    return g;
}

// The side among those the finder patterns' spacing allows whose timing
// patterns fit best; 0 when none fits.
int side_between(Gray_view const& image, Finder_seen const& tl, Finder_seen const& tr,
                 Finder_seen const& bl)
{
    double const module_px = (tl.module_px + tr.module_px + bl.module_px) / 3;
    double const estimate = (distance(tl, tr) + distance(tl, bl)) / 2 / module_px + 7;
    int best = 0;
    double best_match = min_side_match;
    for (int modules = 21; modules <= 177; modules += 4) {
        if (modules < 0.75 * estimate || modules > 1.33 * estimate)
            continue;
        double const match = timing_match(image, grid_through(tl, tr, bl, modules));
        if (match > best_match) {
            best_match = match;
            best = modules;
        }
    }
    return best;
}

} // namespace

std::optional<Symbol_geometry> locate_symbol(Gray_view const& image)
{
    assert(image.pixels && image.width > 0 && image.height > 0 && image.stride >= image.width &&
           "a picture to search without pixels");
    std::vector<Finder_seen> seen = find_patterns(image);
    std::sort(seen.begin(), seen.end(),
              [](Finder_seen const& a, Finder_seen const& b) { return a.crossings > b.crossings; });
    if (seen.size() > corner_pool)
        seen.resize(corner_pool);
    double best = INFINITY;
    Finder_seen const *tl = nullptr, *tr = nullptr, *bl = nullptr;
    for (std::size_t i = 0; i < seen.size(); ++i)
        for (std::size_t j = 0; j < seen.size(); ++j)
            for (std::size_t k = j + 1; k < seen.size(); ++k) {
                if (j == i || k == i)
                    continue;
                double const misfit = corner_misfit(seen[i], seen[j], seen[k]);
                if (misfit >= best)
                    continue;
                best = misfit;
                tl = &seen[i];
                // Clockwise as the symbol reads: top right, then bottom left
                // (picture rows grow downwards).
                double const turn = (seen[j].x - seen[i].x) * (seen[k].y - seen[i].y) -
                                    (seen[j].y - seen[i].y) * (seen[k].x - seen[i].x);
                tr = turn > 0 ? &seen[j] : &seen[k];
                bl = turn > 0 ? &seen[k] : &seen[j];
            }
    if (!tl)
        return std::nullopt;
    int const modules = side_between(image, *tl, *tr, *bl);
    if (modules == 0)
        return std::nullopt;
    return grid_through(*tl, *tr, *bl, modules);
}

} // namespace qrbeam::receiver
