// SPDX-License-Identifier: MIT
// The chain of one module: sender frames 0 .. n, camera frame j seeing the
// pair (j, j + 1). Each camera frame's level at the module is scored against
// the four levels of its band, a Gaussian whose penalty is capped so that a
// module a codec smeared in one camera frame cannot outvote the others. The
// levels are refined as expectation-maximisation does: each camera frame's
// pair posteriors weigh its levels into new means. After the first
// refinement, what each module's neighbours bleed into it is fitted and taken
// out of the levels, as the separation of a single frame does.
#include "capture/blend_run.h"

#include "capture/level_split.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qrbeam::receiver {

namespace {

// A camera frame's say about one pair of bits, at most (in nats).
constexpr double max_penalty = 20;
// Refinements of the levels before the first reading, and after each frame read.
constexpr int first_rounds = 3;
constexpr int later_rounds = 1;
// Below this weight a level keeps its previous value.
constexpr double min_weight = 4;

// exp(-x) for 0 <= x <= max_penalty, from a table by linear interpolation
// (within about 1e-4 of it, far finer than the levels are known). The chain
// needs some hundred million of them per minute of video, and the C
// library's exp, called on the receiver's main thread while the video
// decoder and the QR decoders run, measured about thirty times slower there
// than in a program doing nothing else (the same calls: 9.3 s against 0.3 s).
double neg_exp(double x)
{
    constexpr double steps_per_nat = 32;
    static std::vector<double> const table = [] {
        std::vector<double> t(static_cast<std::size_t>(max_penalty * steps_per_nat) + 2);
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = std::exp(-static_cast<double>(i) / steps_per_nat);
        return t;
    }();
    // Not a number counts as the most a camera frame may say against a pair.
    double const at = (x < max_penalty ? std::max(x, 0.0) : max_penalty) * steps_per_nat;
    auto const i = static_cast<std::size_t>(at);
    return table[i] + (table[i + 1] - table[i]) * (at - static_cast<double>(i));
}

// The four levels of one band of one camera frame, by pair (old << 1 | new),
// bit 1 dark, and the spread around them.
struct Band_levels
{
    double mean[4] = {0, 0, 0, 0};
    double sigma = 4;
};

struct Camera
{
    Module_samples const* samples;
    std::vector<float> value;        // the samples' levels, neighbours' bleeding taken out
    std::vector<uint16_t> band;      // per module
    std::vector<Band_levels> levels; // per band
};

// Splits `levels` (sorted) in two by Otsu's rule: the means of the low and
// high classes and the pooled spread.
void split_two(std::vector<float>& levels, double& low, double& high, double& sigma)
{
    sort_levels(levels);
    std::size_t const n = levels.size();
    Level_split const split = split_levels(levels);
    if (split.low_count == 0) {
        double const m = n ? std::accumulate(levels.begin(), levels.end(), 0.0) / n : 128;
        low = high = m;
        return;
    }
    low = split.low;
    high = split.high;
    double const within = split.within;
    sigma = std::max(2.0, std::sqrt(std::max(0.0, within) / n));
}

// Bands of about three module rows by the camera frame's own picture rows.
Camera banded(Module_samples const& s)
{
    Camera c{&s, s.value, std::vector<uint16_t>(s.value.size()), {}};
    std::vector<std::size_t> order(s.value.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return s.camera_y[a] < s.camera_y[b]; });
    std::size_t const size = std::max<std::size_t>(64, std::size_t(s.modules) * 3);
    std::size_t const bands = std::max<std::size_t>(1, order.size() / size);
    for (std::size_t r = 0; r < order.size(); ++r)
        c.band[order[r]] = static_cast<uint16_t>(std::min(bands - 1, r / size));
    c.levels.resize(bands);
    return c;
}

// The levels of a camera frame one of whose two frames is known (`old_known`
// says which): within each band the modules are grouped by the known bit and
// each group split in two by the other.
void levels_from_known(Camera& c, Module_bits const& known, bool old_known)
{
    std::size_t const bands = c.levels.size();
    std::vector<std::vector<float>> groups(2 * bands);
    for (std::size_t i = 0; i < known.size(); ++i)
        groups[2 * c.band[i] + (known[i] != 0)].push_back(c.value[i]);
    for (std::size_t b = 0; b < bands; ++b) {
        double spread = 0;
        for (int k = 0; k < 2; ++k) {
            double low = 0, high = 0, sigma = 4;
            split_two(groups[2 * b + k], low, high, sigma);
            // Dark (1) is the low level.
            int const dark = old_known ? (k << 1 | 1) : (2 | k);
            int const light = old_known ? (k << 1) : k;
            c.levels[b].mean[dark] = low;
            c.levels[b].mean[light] = high;
            spread += sigma / 2;
        }
        c.levels[b].sigma = std::max(2.0, spread);
    }
}

struct Chain
{
    std::vector<Camera> cameras;
    std::vector<Module_bits const*> known; // per sender frame, null when unknown
    std::vector<Module_bits> owned;        // frames read here, drawn again
};

// One forward-backward over every module: the posterior of each unknown
// sender frame's bit (P(dark), per sender frame per module) and, with
// `refine`, new levels from the pair posteriors.
void run_chain(Chain& chain, bool refine, std::vector<std::vector<float>>& dark)
{
    std::size_t const n = chain.cameras.size(), frames = n + 1;
    std::size_t const count = chain.cameras[0].samples->value.size();
    dark.assign(frames, std::vector<float>(count, 0.5f));
    struct Sums
    {
        double w[4] = {0, 0, 0, 0}, wl[4] = {0, 0, 0, 0}, wd2 = 0, wsum = 0;
    };
    std::vector<std::vector<Sums>> sums(n);
    for (std::size_t j = 0; j < n; ++j)
        sums[j].resize(chain.cameras[j].levels.size());
    std::vector<double> psi(4 * n), alpha(2 * frames), beta(2 * frames);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            Camera const& c = chain.cameras[j];
            Band_levels const& l = c.levels[c.band[i]];
            double const v = c.value[i];
            for (int p = 0; p < 4; ++p) {
                double const z = (v - l.mean[p]) / l.sigma;
                psi[4 * j + p] = neg_exp(z * z / 2);
            }
        }
        auto unary = [&](std::size_t k, int b) {
            Module_bits const* k_bits = chain.known[k];
            return !k_bits ? 1.0 : double(((*k_bits)[i] != 0) == (b == 1));
        };
        alpha[0] = unary(0, 0);
        alpha[1] = unary(0, 1);
        for (std::size_t j = 0; j < n; ++j) {
            double s = 0;
            for (int b1 = 0; b1 < 2; ++b1) {
                double const a =
                    alpha[2 * j] * psi[4 * j + b1] + alpha[2 * j + 1] * psi[4 * j + (2 | b1)];
                alpha[2 * (j + 1) + b1] = a * unary(j + 1, b1);
                s += alpha[2 * (j + 1) + b1];
            }
            s = s > 0 ? s : 1;
            alpha[2 * (j + 1)] /= s;
            alpha[2 * (j + 1) + 1] /= s;
        }
        beta[2 * n] = beta[2 * n + 1] = 1;
        for (std::size_t j = n; j-- > 0;) {
            double s = 0;
            for (int b0 = 0; b0 < 2; ++b0) {
                double const bb =
                    psi[4 * j + (b0 << 1)] * unary(j + 1, 0) * beta[2 * (j + 1)] +
                    psi[4 * j + (b0 << 1 | 1)] * unary(j + 1, 1) * beta[2 * (j + 1) + 1];
                beta[2 * j + b0] = bb;
                s += bb;
            }
            s = s > 0 ? s : 1;
            beta[2 * j] /= s;
            beta[2 * j + 1] /= s;
        }
        for (std::size_t k = 0; k < frames; ++k) {
            double const p0 = alpha[2 * k] * beta[2 * k], p1 = alpha[2 * k + 1] * beta[2 * k + 1];
            if (p0 + p1 > 0)
                dark[k][i] = static_cast<float>(p1 / (p0 + p1));
        }
        if (!refine)
            continue;
        for (std::size_t j = 0; j < n; ++j) {
            double xi[4], s = 0;
            for (int p = 0; p < 4; ++p) {
                xi[p] = alpha[2 * j + (p >> 1)] * psi[4 * j + p] * unary(j + 1, p & 1) *
                        beta[2 * (j + 1) + (p & 1)];
                s += xi[p];
            }
            if (s <= 0)
                continue;
            Camera const& c = chain.cameras[j];
            Sums& sum = sums[j][c.band[i]];
            Band_levels const& l = c.levels[c.band[i]];
            double const v = c.value[i];
            for (int p = 0; p < 4; ++p) {
                double const w = xi[p] / s;
                sum.w[p] += w;
                sum.wl[p] += w * v;
                sum.wd2 += w * (v - l.mean[p]) * (v - l.mean[p]);
            }
            sum.wsum += 1;
        }
    }
    if (!refine)
        return;
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t b = 0; b < sums[j].size(); ++b) {
            Sums const& sum = sums[j][b];
            Band_levels& l = chain.cameras[j].levels[b];
            for (int p = 0; p < 4; ++p)
                if (sum.w[p] >= min_weight)
                    l.mean[p] = sum.wl[p] / sum.w[p];
            if (sum.wsum >= min_weight)
                l.sigma = std::max(2.0, std::sqrt(sum.wd2 / sum.wsum));
        }
}

// Takes out of each camera frame's levels what the neighbours of a module
// bleed into it (a blurred lens, modules of 4 or 5 pixels): a level's
// departure from its pair's level, fitted by least squares to the dark
// neighbours of the older and of the newer frame as the chain reads them.
void remove_bleeding(Chain& chain, std::vector<std::vector<float>> const& dark)
{
    int const m = chain.cameras[0].samples->modules;
    std::size_t const count = chain.cameras[0].value.size();
    std::vector<Module_bits> bits(chain.known.size(), Module_bits(count));
    std::vector<std::vector<uint8_t>> around(chain.known.size());
    for (std::size_t k = 0; k < chain.known.size(); ++k) {
        for (std::size_t i = 0; i < count; ++i)
            bits[k][i] = chain.known[k] ? (*chain.known[k])[i] != 0 : dark[k][i] > 0.5f;
        around[k] = dark_neighbours(bits[k], m);
    }
    for (std::size_t j = 0; j < chain.cameras.size(); ++j) {
        Camera& cam = chain.cameras[j];
        double sx[2] = {0, 0}, sr = 0, sxx[3] = {0, 0, 0}, sxr[2] = {0, 0};
        std::vector<float> residual(count);
        for (std::size_t i = 0; i < count; ++i) {
            int const p = bits[j][i] << 1 | bits[j + 1][i];
            residual[i] = static_cast<float>(cam.value[i] - cam.levels[cam.band[i]].mean[p]);
            double const x0 = around[j][i], x1 = around[j + 1][i], r = residual[i];
            sx[0] += x0;
            sx[1] += x1;
            sr += r;
            sxx[0] += x0 * x0;
            sxx[1] += x0 * x1;
            sxx[2] += x1 * x1;
            sxr[0] += x0 * r;
            sxr[1] += x1 * r;
        }
        double const n = static_cast<double>(count);
        double const a = sxx[0] - sx[0] * sx[0] / n, b = sxx[1] - sx[0] * sx[1] / n,
                     d = sxx[2] - sx[1] * sx[1] / n;
        double const e = sxr[0] - sx[0] * sr / n, f = sxr[1] - sx[1] * sr / n;
        double const det = a * d - b * b;
        if (std::abs(det) < 1e-9)
            continue;
        double const slope0 = (e * d - b * f) / det, slope1 = (a * f - b * e) / det;
        for (std::size_t i = 0; i < count; ++i)
            cam.value[i] -= static_cast<float>(slope0 * (around[j][i] - sx[0] / n) +
                                               slope1 * (around[j + 1][i] - sx[1] / n));
    }
}

// Every camera frame's levels from the nearest camera frame beside a known
// sender frame: consecutive camera frames share their ratio profile.
bool start_levels(Chain& chain)
{
    std::size_t const n = chain.cameras.size();
    std::vector<bool> from_known(n, false);
    for (std::size_t j = 0; j < n; ++j) {
        if (chain.known[j])
            levels_from_known(chain.cameras[j], *chain.known[j], true);
        else if (chain.known[j + 1])
            levels_from_known(chain.cameras[j], *chain.known[j + 1], false);
        else
            continue;
        from_known[j] = true;
    }
    for (std::size_t j = 0; j < n; ++j) {
        if (from_known[j])
            continue;
        std::size_t best = n;
        for (std::size_t k = 0; k < n; ++k)
            if (from_known[k] &&
                (best == n || (k > j ? k - j : j - k) < (best > j ? best - j : j - best)))
                best = k;
        if (best == n)
            return false;
        Camera& to = chain.cameras[j];
        Camera const& from = chain.cameras[best];
        for (std::size_t b = 0; b < to.levels.size(); ++b)
            to.levels[b] = from.levels[std::min(b, from.levels.size() - 1)];
    }
    return true;
}

} // namespace

bool shows_older(Module_samples const& samples, Module_bits const& bits)
{
    // How far the frame's light modules lie above its dark ones, in the top
    // and bottom thirds of the symbol's picture rows.
    float top = 0, bottom = 0;
    if (samples.camera_y.empty() || bits.size() != samples.value.size())
        return true;
    auto const [low, high] = std::minmax_element(samples.camera_y.begin(), samples.camera_y.end());
    float const third = (*high - *low) / 3;
    double sum[2][2] = {{0, 0}, {0, 0}}, n[2][2] = {{0, 0}, {0, 0}};
    for (std::size_t i = 0; i < bits.size(); ++i) {
        float const y = samples.camera_y[i];
        int const part = y < *low + third ? 0 : y > *high - third ? 1 : -1;
        if (part < 0)
            continue;
        sum[part][bits[i] != 0] += samples.value[i];
        n[part][bits[i] != 0] += 1;
    }
    for (int part = 0; part < 2; ++part) {
        if (n[part][0] < 1 || n[part][1] < 1)
            return true;
        float const gap = static_cast<float>(sum[part][0] / n[part][0] - sum[part][1] / n[part][1]);
        (part == 0 ? top : bottom) = gap;
    }
    return top >= bottom;
}

std::vector<Run_read>
solve_run(std::vector<Module_samples const*> const& cameras,
          std::vector<Module_bits const*> const& known,
          std::function<bool(std::vector<uint8_t> const&, int, Module_bits&)> const& draw_modules,
          std::function<std::vector<uint8_t>(Module_bits const&, int)> const& read_modules)
{
    std::vector<Run_read> found;
    if (cameras.empty() || known.size() != cameras.size() + 1 ||
        std::count(known.begin(), known.end(), nullptr) == std::ptrdiff_t(known.size()))
        return found;
    int const modules = cameras[0]->modules;
    std::size_t const count = std::size_t(modules) * std::size_t(std::max(modules, 0));
    for (auto const* c : cameras)
        if (!c || c->modules != modules || c->value.size() != count ||
            c->camera_y.size() != count || count == 0)
            return found;
    for (auto const* k : known)
        if (k && k->size() != count)
            return found;

    Chain chain;
    for (auto const* c : cameras)
        chain.cameras.push_back(banded(*c));
    chain.known = known;
    chain.owned.reserve(cameras.size() + 1); // pointers into it stay valid
    if (!start_levels(chain))
        return found;

    std::vector<std::vector<float>> dark;
    for (int rounds = first_rounds;; rounds = later_rounds) {
        for (int r = 0; r < rounds; ++r)
            run_chain(chain, true, dark);
        if (rounds == first_rounds) {
            remove_bleeding(chain, dark);
            run_chain(chain, true, dark);
        }
        run_chain(chain, false, dark);
        bool progress = false;
        for (std::size_t k = 0; k < chain.known.size(); ++k) {
            if (chain.known[k])
                continue;
            Module_bits bits(count);
            for (std::size_t i = 0; i < count; ++i)
                bits[i] = dark[k][i] > 0.5f;
            std::vector<uint8_t> payload = read_modules(bits, modules);
            if (payload.empty())
                continue;
            Module_bits drawn;
            if (!draw_modules(payload, modules, drawn) || drawn.size() != count)
                continue;
            // A frame already in the chain read again is a chain gone astray.
            bool const again = std::any_of(chain.known.begin(), chain.known.end(),
                                           [&](Module_bits const* b) { return b && *b == drawn; });
            if (again)
                continue;
            chain.owned.push_back(std::move(drawn));
            chain.known[k] = &chain.owned.back();
            found.push_back({k, std::move(payload)});
            progress = true;
        }
        if (!progress)
            return found;
    }
}

} // namespace qrbeam::receiver
