// SPDX-License-Identifier: MIT
// Module centres come from a projective map (of the unit square onto the four
// corners, or fitted), so a tilted screen is sampled where its modules are. Each
// sample is the mean of five bilinear reads, the centre and four points an
// eighth of a module away: enough to average noise, and close enough to the
// centre that a blurred neighbour bleeds in little at 4 pixels per module.
#include "capture/module_grid.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace qrbeam::receiver {

namespace {

// The map from (u, v) in the unit square to the picture: corners 0..3 are
// (0,0), (1,0), (1,1), (0,1).
struct Square_to_quad
{
    double a, b, c, d, e, f, g, h;

    explicit Square_to_quad(Point_f const* q)
    {
        double const dx1 = q[1].x - q[2].x, dx2 = q[3].x - q[2].x;
        double const dy1 = q[1].y - q[2].y, dy2 = q[3].y - q[2].y;
        double const sx = q[0].x - q[1].x + q[2].x - q[3].x;
        double const sy = q[0].y - q[1].y + q[2].y - q[3].y;
        double const den = dx1 * dy2 - dx2 * dy1;
        g = den == 0 ? 0 : (sx * dy2 - dx2 * sy) / den;
        h = den == 0 ? 0 : (dx1 * sy - sx * dy1) / den;
        a = q[1].x - q[0].x + g * q[1].x;
        b = q[3].x - q[0].x + h * q[3].x;
        c = q[0].x;
        d = q[1].y - q[0].y + g * q[1].y;
        e = q[3].y - q[0].y + h * q[3].y;
        f = q[0].y;
    }
};

double distance(Point_f p, Point_f q)
{
    return std::hypot(p.x - q.x, p.y - q.y);
}

// A read of the 2 x 2 pixels at and after (x, y); the caller keeps them inside the picture.
float bilinear(uint8_t const* pixels, int stride, double x, double y)
{
    assert(x >= 0 && y >= 0 && "a read inside the picture");
    int const x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    float const ax = static_cast<float>(x - x0), ay = static_cast<float>(y - y0);
    uint8_t const* p = pixels + static_cast<std::ptrdiff_t>(y0) * stride + x0;
    return (1 - ay) * ((1 - ax) * p[0] + ax * p[1]) +
           ay * ((1 - ax) * p[stride] + ax * p[stride + 1]);
}

// The mean of five reads around the centre of module (c, r); -1 off the
// picture.
float sample_centre(uint8_t const* pixels, int width, int height, int stride, Module_map const& map,
                    int c, int r)
{
    double const reach = 0.125;
    double const offsets[5][2] = {
        {0, 0}, {-reach, -reach}, {reach, -reach}, {-reach, reach}, {reach, reach}};
    double const u = c + 0.5, v = r + 0.5;
    float sum = 0;
    for (auto const& o : offsets) {
        Point_f const p = map.at(u + o[0], v + o[1]);
        if (!(p.x >= 0 && p.y >= 0 && p.x < width - 1 && p.y < height - 1))
            return -1;
        sum += bilinear(pixels, stride, p.x, p.y);
    }
    return sum / 5;
}

// Whether module (col, row) belongs to a finder pattern or its separator,
// and if so whether it is dark.
bool is_finder_module(int modules, int col, int row, bool& dark)
{
    int const corners[3][2] = {{0, 0}, {modules - 7, 0}, {0, modules - 7}};
    for (auto const& c : corners) {
        int const dx = col - c[0] - 3, dy = row - c[1] - 3;
        int const ring = std::max(std::abs(dx), std::abs(dy));
        if (ring <= 4) {
            dark = ring != 2 && ring != 4;
            return true;
        }
    }
    return false;
}

// The lattice cell holding t and the share of the way across it.
void locate_on(std::vector<double> const& nodes, double t, std::size_t& cell, double& along)
{
    assert(nodes.size() >= 2 && "a lattice of two nodes at least");
    std::size_t const last = nodes.size() - 1;
    cell =
        static_cast<std::size_t>(std::upper_bound(nodes.begin(), nodes.end(), t) - nodes.begin());
    cell = cell == 0 ? 0 : std::min(cell - 1, last - 1);
    along = std::clamp((t - nodes[cell]) / (nodes[cell + 1] - nodes[cell]), 0.0, 1.0);
}

// The shift of the column or row holding t; 0 outside the symbol.
double shift_at(std::vector<float> const& shifts, double t)
{
    if (shifts.empty() || !(t >= 0 && t < static_cast<double>(shifts.size())))
        return 0;
    return shifts[static_cast<std::size_t>(t)];
}

} // namespace

Point_f Module_map::at(double u, double v) const
{
    u += shift_at(column_shift, u);
    v += shift_at(row_shift, v);
    double const w = h[6] * u + h[7] * v + h[8];
    Point_f p{(h[0] * u + h[1] * v + h[2]) / w, (h[3] * u + h[4] * v + h[5]) / w};
    std::size_t const n = nodes.size();
    if (n < 2 || shift.size() != n * n)
        return p;
    std::size_t cu = 0, cv = 0;
    double au = 0, av = 0;
    locate_on(nodes, u, cu, au);
    locate_on(nodes, v, cv, av);
    Point_f const& s00 = shift[cv * n + cu];
    Point_f const& s01 = shift[cv * n + cu + 1];
    Point_f const& s10 = shift[(cv + 1) * n + cu];
    Point_f const& s11 = shift[(cv + 1) * n + cu + 1];
    p.x += (1 - av) * ((1 - au) * s00.x + au * s01.x) + av * ((1 - au) * s10.x + au * s11.x);
    p.y += (1 - av) * ((1 - au) * s00.y + au * s01.y) + av * ((1 - au) * s10.y + au * s11.y);
    return p;
}

Module_map corner_map(Symbol_geometry const& g)
{
    Module_map m;
    m.modules = g.modules;
    if (g.modules <= 0)
        return m;
    Square_to_quad const q(g.corners);
    double const n = g.modules;
    double const h[9] = {q.a / n, q.b / n, q.c, q.d / n, q.e / n, q.f, q.g / n, q.h / n, 1};
    std::copy(std::begin(h), std::end(h), std::begin(m.h));
    return m;
}

double module_pixels(Symbol_geometry const& g)
{
    if (g.modules <= 0)
        return 0;
    double const edges =
        distance(g.corners[0], g.corners[1]) + distance(g.corners[1], g.corners[2]) +
        distance(g.corners[2], g.corners[3]) + distance(g.corners[3], g.corners[0]);
    return edges / 4 / g.modules;
}

float sample_module(uint8_t const* pixels, int width, int height, int stride,
                    Symbol_geometry const& g, int col, int row)
{
    if (g.modules < 21 || !pixels)
        return -1;
    return sample_centre(pixels, width, height, stride, corner_map(g), col, row);
}

bool sample_modules(uint8_t const* pixels, int width, int height, int stride,
                    Symbol_geometry const& g, Module_samples& out)
{
    return sample_modules({pixels, width, height, stride}, corner_map(g), out);
}

bool sample_modules(Gray_view const& image, Module_map const& map, Module_samples& out)
{
    int const n = map.modules;
    if (n < 21 || !image.pixels)
        return false;
    out.modules = n;
    out.value.resize(static_cast<std::size_t>(n) * n);
    out.camera_y.resize(out.value.size());
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            float const level =
                sample_centre(image.pixels, image.width, image.height, image.stride, map, c, r);
            if (level < 0)
                return false;
            std::size_t const i = static_cast<std::size_t>(r) * n + c;
            out.value[i] = level;
            out.camera_y[i] = static_cast<float>(map.at(c + 0.5, r + 0.5).y);
        }
    return true;
}

double finder_match(Module_samples const& s)
{
    assert(s.value.size() == static_cast<std::size_t>(s.modules) * s.modules &&
           "samples of the whole grid");
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    int count = 0;
    for (int r = 0; r < s.modules; ++r)
        for (int c = 0; c < s.modules; ++c) {
            bool dark = false;
            if (!is_finder_module(s.modules, c, r, dark))
                continue;
            double const x = s.value[static_cast<std::size_t>(r) * s.modules + c];
            double const y = dark ? 0 : 1;
            sx += x;
            sy += y;
            sxx += x * x;
            syy += y * y;
            sxy += x * y;
            ++count;
        }
    if (count == 0)
        return 0;
    double const vx = sxx - sx * sx / count, vy = syy - sy * sy / count;
    if (vx <= 0 || vy <= 0)
        return 0;
    return (sxy - sx * sy / count) / std::sqrt(vx * vy);
}

// Mean levels of the finder patterns' dark and light modules.
void finder_levels(Module_samples const& s, double& dark_level, double& light_level)
{
    double sum[2] = {0, 0};
    int count[2] = {0, 0};
    for (int r = 0; r < s.modules; ++r)
        for (int c = 0; c < s.modules; ++c) {
            bool dark = false;
            if (is_finder_module(s.modules, c, r, dark)) {
                sum[dark] += s.value[static_cast<std::size_t>(r) * s.modules + c];
                count[dark]++;
            }
        }
    light_level = count[0] ? sum[0] / count[0] : 255;
    dark_level = count[1] ? sum[1] / count[1] : 0;
}

double middle_share(Module_samples const& s)
{
    double dark_level = 0, light_level = 255;
    finder_levels(s, dark_level, light_level);
    double const span = light_level - dark_level;
    if (span <= 0)
        return 1;
    int middle = 0, count = 0;
    for (int r = 0; r < s.modules; ++r)
        for (int c = 0; c < s.modules; ++c) {
            bool dark = false;
            if (is_finder_module(s.modules, c, r, dark))
                continue;
            double const level =
                (s.value[static_cast<std::size_t>(r) * s.modules + c] - dark_level) / span;
            middle += level > 0.25 && level < 0.75;
            ++count;
        }
    return count ? static_cast<double>(middle) / count : 0;
}

} // namespace qrbeam::receiver
