// SPDX-License-Identifier: MIT
// Each pattern is found by correlating the picture with its known modules
// (a finder with its light separator, an alignment pattern's 5 x 5) around
// where the current grid puts it, coarse to fine: half-module steps with one
// read per module, then eighths and thirty-seconds of a module with a few
// reads per module, so the pattern's edges pin it (climbing to the best
// match rather than trying every step: the finer steps are most of the reads). Two rounds: the
// first searches a module and a half around the corners' grid and fits a projective map, the second
// searches half a module around that one. A pattern that matches poorly, or lies far off the fit,
// is left out. The timing patterns alternate dark and light, so each edge between two of their
// modules is where the level crosses the middle of its neighbours'.
#include "capture/grid_fit.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>

namespace qrbeam::receiver {

namespace {

// A pattern's correlation below this: not found.
constexpr double min_match = 0.6;
// A pattern further than this from the fitted map, in modules, is left out.
constexpr double max_stray_modules = 0.4;
// A column or row of modules further than this off the fitted map is taken
// for a misread edge.
constexpr double max_shift_modules = 0.35;

// One read of a pattern's template: the offset from its centre in modules
// and whether the module there is light.
struct Template_point
{
    double du, dv;
    double light;
};

// The template of a square pattern of side 2 * half + 1 modules, dark where
// `is_dark(ring)`, `per_module` reads a side in each module.
template <typename Dark>
std::vector<Template_point> square_template(int half, int per_module, Dark is_dark)
{
    std::vector<Template_point> t;
    for (int j = -half; j <= half; ++j)
        for (int i = -half; i <= half; ++i) {
            double const light = is_dark(std::max(std::abs(i), std::abs(j))) ? 0 : 1;
            for (int b = 0; b < per_module; ++b)
                for (int a = 0; a < per_module; ++a)
                    t.push_back({i + (a + 0.5) / per_module - 0.5, j + (b + 0.5) / per_module - 0.5,
                                 light});
        }
    return t;
}

enum class Pattern
{
    finder,
    alignment
};

std::vector<Template_point> pattern_template(Pattern p, int per_module)
{
    if (p == Pattern::finder)
        return square_template(4, per_module, [](int ring) { return ring != 2 && ring != 4; });
    return square_template(2, per_module, [](int ring) { return ring != 1; });
}

// A pattern expected at module coordinates (u, v), and where it was found.
struct Landmark
{
    double u, v;
    Pattern pattern;
    bool found = false;
    Point_f at{}; // in the picture
};

float bilinear(Gray_view const& image, double x, double y)
{
    assert(x >= 0 && y >= 0 && x < image.width - 1 && y < image.height - 1 &&
           "a read inside the picture");
    int const x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    float const ax = static_cast<float>(x - x0), ay = static_cast<float>(y - y0);
    uint8_t const* p = image.pixels + static_cast<std::ptrdiff_t>(y0) * image.stride + x0;
    return (1 - ay) * ((1 - ax) * p[0] + ax * p[1]) +
           ay * ((1 - ax) * p[image.stride] + ax * p[image.stride + 1]);
}

// The map near one point, as an affine one: a pattern spans a few modules,
// over which the projective map's curvature is far below a pixel.
struct Local_map
{
    Point_f origin; // picture point of the pattern's nominal centre
    double xu, xv, yu, yv;

    Local_map(Module_map const& map, double u, double v)
    {
        origin = map.at(u, v);
        Point_f const pu = map.at(u + 1, v), pv = map.at(u, v + 1);
        xu = pu.x - origin.x;
        yu = pu.y - origin.y;
        xv = pv.x - origin.x;
        yv = pv.y - origin.y;
    }

    Point_f at(double du, double dv) const
    {
        return {origin.x + xu * du + xv * dv, origin.y + yu * du + yv * dv};
    }
};

// Correlation of the picture with template `t` centred (du, dv) modules off
// the nominal centre; -2 when a read leaves the picture.
double match_at(Gray_view const& image, Local_map const& local,
                std::vector<Template_point> const& t, double du, double dv)
{
    double sx = 0, sxx = 0, sxy = 0, sy = 0;
    for (auto const& p : t) {
        Point_f const q = local.at(du + p.du, dv + p.dv);
        if (!(q.x >= 0 && q.y >= 0 && q.x < image.width - 1 && q.y < image.height - 1))
            return -2;
        double const x = bilinear(image, q.x, q.y);
        sx += x;
        sxx += x * x;
        sxy += x * p.light;
        sy += p.light;
    }
    double const n = static_cast<double>(t.size());
    double const vx = sxx - sx * sx / n, vy = sy - sy * sy / n; // light is 0 or 1
    if (vx <= 0 || vy <= 0)
        return 0;
    return (sxy - sx * sy / n) / std::sqrt(vx * vy);
}

// The best match within `steps` steps of `step` modules around (u, v),
// climbing from the centre to the best of the eight neighbours while one is
// better: near a pattern's place its correlation rises smoothly to the top,
// so this finds what trying every step would at a fraction of the reads.
// Gives the match and moves (u, v) to it.
double climb(Gray_view const& image, Local_map const& local, std::vector<Template_point> const& t,
             double step, int steps, double& u, double& v)
{
    int const side = 2 * steps + 1;
    std::vector<double> tried(static_cast<std::size_t>(side) * side, -3); // -3: not yet
    auto match = [&](int i, int j) {
        double& m = tried[static_cast<std::size_t>(j + steps) * side + i + steps];
        if (m == -3)
            m = match_at(image, local, t, u + i * step, v + j * step);
        return m;
    };
    int at_i = 0, at_j = 0;
    double best = match(0, 0);
    for (;;) {
        int next_i = at_i, next_j = at_j;
        for (int j = at_j - 1; j <= at_j + 1; ++j)
            for (int i = at_i - 1; i <= at_i + 1; ++i) {
                if (std::abs(i) > steps || std::abs(j) > steps || (i == at_i && j == at_j))
                    continue;
                double const m = match(i, j);
                if (m > best) {
                    best = m;
                    next_i = i;
                    next_j = j;
                }
            }
        if (next_i == at_i && next_j == at_j)
            break;
        at_i = next_i;
        at_j = next_j;
    }
    u += at_i * step;
    v += at_j * step;
    return best;
}

// Looks for `mark` within `reach` modules of where `map` puts it: every
// half-module step first, as the pattern may lie anywhere in reach, then
// finer steps climbing from the best.
void locate(Gray_view const& image, Module_map const& map, double reach, Landmark& mark)
{
    struct Level
    {
        double step;
        int per_module;
    };
    Level const levels[] = {{0.5, 1}, {0.125, 2}, {1.0 / 32, 3}};
    Local_map const local(map, mark.u, mark.v);
    double best_u = 0, best_v = 0, best = -2, range = reach;
    for (auto const& level : levels) {
        auto const t = pattern_template(mark.pattern, level.per_module);
        int const steps = static_cast<int>(std::lround(range / level.step));
        if (level.step != levels[0].step) {
            best = climb(image, local, t, level.step, steps, best_u, best_v);
            range = level.step;
            continue;
        }
        best = -2;
        for (int j = -steps; j <= steps; ++j)
            for (int i = -steps; i <= steps; ++i) {
                double const du = i * level.step, dv = j * level.step;
                double const m = match_at(image, local, t, du, dv);
                if (m > best) {
                    best = m;
                    best_u = du;
                    best_v = dv;
                }
            }
        range = level.step;
    }
    mark.found = best >= min_match;
    mark.at = local.at(best_u, best_v);
}

// Solves a x = b (n x n, row-major) by elimination with partial pivoting.
bool solve(std::vector<double>& a, std::vector<double>& b, int n)
{
    assert(a.size() == static_cast<std::size_t>(n) * n && b.size() == static_cast<std::size_t>(n) &&
           "an n x n system");
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r)
            if (std::abs(a[r * n + c]) > std::abs(a[pivot * n + c]))
                pivot = r;
        if (std::abs(a[pivot * n + c]) < 1e-12)
            return false;
        for (int k = 0; k < n; ++k)
            std::swap(a[c * n + k], a[pivot * n + k]);
        std::swap(b[c], b[pivot]);
        for (int r = c + 1; r < n; ++r) {
            double const f = a[r * n + c] / a[c * n + c];
            for (int k = c; k < n; ++k)
                a[r * n + k] -= f * a[c * n + k];
            b[r] -= f * b[c];
        }
    }
    for (int c = n - 1; c >= 0; --c) {
        for (int k = c + 1; k < n; ++k)
            b[c] -= a[c * n + k] * b[k];
        b[c] /= a[c * n + c];
    }
    return true;
}

// The projective map that takes the found landmarks' module coordinates to
// where they were found, by linear least squares on coordinates scaled to
// about one, so the equations stay well conditioned.
bool fit_projective(std::vector<Landmark> const& marks, int modules, double (&h)[9])
{
    double cx = 0, cy = 0, count = 0;
    for (auto const& m : marks)
        if (m.found) {
            cx += m.at.x;
            cy += m.at.y;
            ++count;
        }
    if (count < 4)
        return false;
    cx /= count;
    cy /= count;
    double spread = 0;
    for (auto const& m : marks)
        if (m.found)
            spread += std::hypot(m.at.x - cx, m.at.y - cy);
    double const s = spread / count;
    if (s <= 0)
        return false;
    std::vector<double> ata(64, 0), atb(8, 0);
    auto add_row = [&](double const(&row)[8], double rhs) {
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j)
                ata[i * 8 + j] += row[i] * row[j];
            atb[i] += row[i] * rhs;
        }
    };
    for (auto const& m : marks) {
        if (!m.found)
            continue;
        double const u = m.u / modules, v = m.v / modules;
        double const x = (m.at.x - cx) / s, y = (m.at.y - cy) / s;
        add_row({u, v, 1, 0, 0, 0, -u * x, -v * x}, x);
        add_row({0, 0, 0, u, v, 1, -u * y, -v * y}, y);
    }
    if (!solve(ata, atb, 8))
        return false;
    // Back from scaled coordinates: picture = T^-1 H' diag(1/n, 1/n, 1).
    double const n = modules;
    double const p[9] = {atb[0], atb[1], atb[2], atb[3], atb[4], atb[5], atb[6], atb[7], 1};
    for (int c = 0; c < 3; ++c) {
        double const col = c < 2 ? 1 / n : 1;
        h[c] = (s * p[c] + cx * p[6 + c]) * col;
        h[3 + c] = (s * p[3 + c] + cy * p[6 + c]) * col;
        h[6 + c] = p[6 + c] * col;
    }
    return true;
}

double stray_px(Module_map const& map, Landmark const& m)
{
    Point_f const p = map.at(m.u, m.v);
    return std::hypot(p.x - m.at.x, p.y - m.at.y);
}

// Fits `map`'s projective part to the found marks, leaving out those that
// stray far from the fit (a data area that happened to look like the
// pattern) and fitting again.
bool fit_robustly(std::vector<Landmark>& marks, double module_px, Module_map& map)
{
    for (int round = 0; round < 3; ++round) {
        if (!fit_projective(marks, map.modules, map.h))
            return false;
        bool dropped = false;
        for (auto& m : marks)
            if (m.found && stray_px(map, m) > max_stray_modules * module_px) {
                m.found = false;
                dropped = true;
            }
        if (!dropped)
            return true;
    }
    return fit_projective(marks, map.modules, map.h);
}

// The leftover offsets at the alignment patterns, as the map's lattice;
// a node without a pattern found takes its neighbours' mean.
void fit_lattice(std::vector<Landmark> const& marks, std::vector<int> const& positions,
                 Module_map& map)
{
    std::size_t const n = positions.size();
    if (n < 2)
        return;
    std::vector<Point_f> shift(n * n);
    std::vector<bool> known(n * n, false);
    for (auto const& m : marks) {
        if (!m.found || m.pattern != Pattern::alignment)
            continue;
        auto const i = std::find(positions.begin(), positions.end(), static_cast<int>(m.u));
        auto const j = std::find(positions.begin(), positions.end(), static_cast<int>(m.v));
        assert(i != positions.end() && j != positions.end() &&
               "an alignment pattern sits on the version's positions");
        std::size_t const at = static_cast<std::size_t>(j - positions.begin()) * n +
                               static_cast<std::size_t>(i - positions.begin());
        // The pattern is found where its modules are on average, each column
        // and row a little off the projective map its own way.
        Point_f p;
        for (int dv = -2; dv <= 2; ++dv)
            for (int du = -2; du <= 2; ++du) {
                Point_f const q = map.at(m.u + du, m.v + dv);
                p.x += q.x / 25;
                p.y += q.y / 25;
            }
        shift[at] = {m.at.x - p.x, m.at.y - p.y};
        known[at] = true;
    }
    for (std::size_t filled = 0; filled < n * n;) {
        filled = 0;
        std::vector<bool> now = known;
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = 0; i < n; ++i) {
                std::size_t const at = j * n + i;
                if (known[at]) {
                    ++filled;
                    continue;
                }
                Point_f sum;
                int count = 0;
                auto add = [&](std::size_t ii, std::size_t jj) {
                    if (ii < n && jj < n && known[jj * n + ii]) {
                        sum.x += shift[jj * n + ii].x;
                        sum.y += shift[jj * n + ii].y;
                        ++count;
                    }
                };
                add(i - 1, j);
                add(i + 1, j);
                add(i, j - 1);
                add(i, j + 1);
                if (count > 0) {
                    shift[at] = {sum.x / count, sum.y / count};
                    now[at] = true;
                }
            }
        if (now == known)
            break; // nothing found anywhere: no shift
        known = now;
    }
    map.nodes.clear();
    for (int p : positions)
        map.nodes.push_back(p + 0.5);
    map.shift = std::move(shift);
}

// The picture's level at `t` along a timing pattern (row 6 when `along_u`,
// else column 6): the mean of three reads across it; -1 off the picture.
double timing_level(Gray_view const& image, Module_map const& map, bool along_u, double t)
{
    double sum = 0;
    for (double across : {6.3, 6.5, 6.7}) {
        Point_f const p = along_u ? map.at(t, across) : map.at(across, t);
        if (!(p.x >= 0 && p.y >= 0 && p.x < image.width - 1 && p.y < image.height - 1))
            return -1;
        sum += bilinear(image, p.x, p.y);
    }
    return sum / 3;
}

// Where the edge between modules b - 1 and b of a timing pattern lies, in
// modules along it: the crossing of the mid level nearest to b. Negative
// when there is no clear edge.
double find_edge(Gray_view const& image, Module_map const& map, bool along_u, int b)
{
    constexpr int reads = 19;
    constexpr double step = 0.05, from = -0.45;
    double const before = timing_level(image, map, along_u, b - 0.5);
    double const after = timing_level(image, map, along_u, b + 0.5);
    if (before < 0 || after < 0 || std::abs(after - before) < 16)
        return -1;
    double const mid = (before + after) / 2;
    double level[reads];
    for (int i = 0; i < reads; ++i) {
        level[i] = timing_level(image, map, along_u, b + from + i * step);
        if (level[i] < 0)
            return -1;
    }
    double best = -1;
    for (int i = 0; i + 1 < reads; ++i) {
        double const a = level[i] - mid, c = level[i + 1] - mid;
        if (a == c || (a < 0) == (c < 0))
            continue;
        double const t = b + from + (i + a / (a - c)) * step;
        if (best < 0 || std::abs(t - b) < std::abs(best - b))
            best = t;
    }
    return best;
}

// How far each column (`along_u`) or row of modules sits off `map`, in
// modules, from the edges of the timing pattern that crosses it; 0 where the
// pattern does not cross or its edges are unclear.
std::vector<float> timing_shifts(Gray_view const& image, Module_map const& map, bool along_u)
{
    int const n = map.modules;
    std::vector<double> edge(static_cast<std::size_t>(n), -1);
    for (int b = 7; b <= n - 7; ++b)
        edge[static_cast<std::size_t>(b)] = find_edge(image, map, along_u, b);
    std::vector<float> shifts(static_cast<std::size_t>(n), 0.f);
    for (int c = 7; c <= n - 8; ++c) {
        double const left = edge[static_cast<std::size_t>(c)];
        double const right = edge[static_cast<std::size_t>(c) + 1];
        double const off = (left + right) / 2 - (c + 0.5);
        if (left >= 0 && right >= 0 && std::abs(off) < max_shift_modules)
            shifts[static_cast<std::size_t>(c)] = static_cast<float>(off);
    }
    return shifts;
}

} // namespace

Module_map fit_module_grid(Gray_view const& image, Symbol_geometry const& g)
{
    Module_map const corners = corner_map(g);
    int const n = g.modules;
    if (n < 21 || !image.pixels)
        return corners;
    std::vector<Landmark> marks = {{3.5, 3.5, Pattern::finder},
                                   {n - 3.5, 3.5, Pattern::finder},
                                   {3.5, n - 3.5, Pattern::finder}};
    std::vector<int> const positions = alignment_positions(n);
    for (int v : positions)
        for (int u : positions) {
            bool const under_finder = (u == 6 || v == 6) && (u == 6 || u == n - 7) &&
                                      (v == 6 || v == n - 7) && !(u == n - 7 && v == n - 7);
            if (!under_finder)
                marks.push_back({u + 0.5, v + 0.5, Pattern::alignment});
        }
    double const module_px = module_pixels(g);
    Module_map fitted = corners;
    for (double reach : {1.5, 0.5}) {
        for (auto& m : marks)
            locate(image, fitted, reach, m);
        if (!fit_robustly(marks, module_px, fitted))
            return corners;
    }
    fitted.column_shift = timing_shifts(image, fitted, true);
    fitted.row_shift = timing_shifts(image, fitted, false);
    fit_lattice(marks, positions, fitted);
    fitted.patterns_found = static_cast<int>(
        std::count_if(marks.begin(), marks.end(), [](Landmark const& m) { return m.found; }));
    return fitted;
}

Symbol_geometry geometry_of(Module_map const& map)
{
    Symbol_geometry g;
    int const n = map.modules;
    g.modules = n;
    g.corners[0] = map.at(0, 0);
    g.corners[1] = map.at(n, 0);
    g.corners[2] = map.at(n, n);
    g.corners[3] = map.at(0, n);
    return g;
}

bool is_well_fitted(Module_map const& map)
{
    std::size_t const positions = alignment_positions(map.modules).size();
    std::size_t const patterns = positions < 2 ? 3 : positions * positions; // 3 finders, 3 fewer
    return map.patterns_found >= 4 &&
           static_cast<std::size_t>(map.patterns_found) * 4 >= patterns * 3;
}

} // namespace qrbeam::receiver
