// SPDX-License-Identifier: MIT
// Frames are put back in camera order and held 16 frames before they are
// settled (a quarter of a second at 60 fps). A frame not read is tried once
// its next neighbour is in, and again whenever a frame within two of it gains
// a payload, with the frames read (or recovered) up to two camera frames
// either side as the known ones: each alone, then one known on each side,
// then with the estimate from the next or the previous unread frame added
// (band by band where the two agree, else joined at a row).
// Recovering a frame makes it known to its neighbours, so a run of mixed
// frames is read one after another from a frame read at either end of it.
// A run with no frame read near starts where the frame shown across a change
// fills the bottom of one camera frame and the top of the next: the two
// halves, split as they are, are joined at a row tried in steps. A frame
// recovered so is the known one of its own mix too, which may give its other
// frame: a camera frame gives up to two.
// The costly part is a separation (two band splits and a bleeding fit): each
// is worked out once per frame and set of known frames and kept while the
// frame is held, and an attempt made once is not made again, since the same
// frames known read the same; a retry only tries what a new payload adds.
// Where that stops, the run of frames still unread, with the recovered
// frames next to them, is solved as a whole (blend_run.h): what was read at
// its ends and inside it held fixed, once the run is closed by a known frame
// after it or its first frame is about to be settled.
#include "capture/blend_recovery.h"

#include "capture/blend_run.h"
#include "capture/level_split.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numeric>

namespace qrbeam::receiver {

namespace {

// Frames held after being settled, as the known neighbours of later ones.
constexpr std::size_t context_frames = 2;
// Later frames a frame waits for before it is settled: a run of mixed frames
// this long can be read backwards from a frame read after it.
constexpr std::size_t lookahead_frames = 16;
// Recovered frames a run of mixed frames takes in on either side of an
// unread one (their samples, their payloads as known frames inside the run).
constexpr std::size_t run_reach = 1;
// Frames arriving out of order wait this long for a missing one.
constexpr std::size_t arriving_max = 32;
constexpr std::size_t drawn_max = 64;
// A group smaller than this in a band is not split.
constexpr std::size_t min_group = 8;
// The weight of a split whose classes do not stand apart.
constexpr double least_trust = 1e-3;
// Separations kept per frame for later attempts.
constexpr std::size_t separations_max = 8;

using Module_bands = std::vector<std::vector<std::size_t>>;

// Module indices in bands of picture rows, top first; within a band by
// level, darkest first, so that the levels of any group of a band come
// already sorted for a split.
Module_bands bands_of(Module_samples const& s)
{
    assert(s.camera_y.size() == s.value.size() && "a picture row for every sample");
    std::vector<std::size_t> order(s.value.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return s.camera_y[a] < s.camera_y[b]; });
    std::size_t const band = std::max<std::size_t>(48, static_cast<std::size_t>(s.modules) * 3 / 2);
    std::vector<std::vector<std::size_t>> bands;
    for (std::size_t i = 0; i < order.size(); i += band) {
        // The last band takes the rest rather than leave a sliver.
        std::size_t const end = order.size() - i < band + band / 2 ? order.size() : i + band;
        bands.emplace_back(order.begin() + static_cast<long>(i),
                           order.begin() + static_cast<long>(end));
        std::sort(bands.back().begin(), bands.back().end(), [&](std::size_t a, std::size_t b) {
            return s.value[a] < s.value[b] || (s.value[a] == s.value[b] && a < b);
        });
        if (end == order.size())
            break;
    }
    return bands;
}

// Splits one group's levels in two (Otsu) and scores each module: above 0
// for the dark class, weighted by how clearly the classes stand apart.
// `levels`: room to sort them in, kept by the caller from group to group.
void score_group(std::vector<float> const& value, std::vector<std::size_t> const& group,
                 std::vector<float>& scores, std::vector<float>& levels)
{
    assert(scores.size() == value.size() && "a score for every module");
    if (group.size() < min_group)
        return;
    levels.clear();
    for (std::size_t i : group)
        levels.push_back(value[i]);
    sort_levels(levels);
    std::size_t const n = levels.size();
    Level_split const split = split_levels(levels);
    if (split.low_count == 0)
        return;
    double const m0 = split.low, m1 = split.high, within = split.within;
    double const spread = std::sqrt(within / n) + 1.0; // a gray level of floor
    double const separation = (m1 - m0) / spread;
    double const middle = (m0 + m1) / 2;
    // Levels between the classes mean a third level: two unknown frames
    // mixed, which no split reads.
    std::size_t between = 0;
    for (float v : levels)
        between += std::abs(v - middle) < (m1 - m0) / 4;
    // A split it cannot vouch for still gives its best guess (better than
    // every module light), at a weight any surer estimate overrules.
    double const trust = std::max(least_trust, std::clamp((separation - 3) / 3, 0.0, 1.0) *
                                                   std::clamp(1 - 4.0 * between / n, 0.0, 1.0));
    for (std::size_t i : group)
        scores[i] =
            static_cast<float>(std::clamp(2 * (middle - value[i]) / (m1 - m0), -1.0, 1.0) * trust);
}

// Takes out of `levels` what the neighbours of each module bleed into it (a
// blurred lens, modules of 4 or 5 pixels): the level falls linearly with the
// dark neighbours in each frame of `neighbours`, by slopes fitted by least
// squares within `cells` (modules alike in every frame as far as known).
void remove_bleeding(std::vector<std::vector<std::size_t>> const& cells,
                     std::vector<std::vector<uint8_t>> const& neighbours,
                     std::vector<float>& levels)
{
    std::size_t const m = neighbours.size();
    assert(std::all_of(neighbours.begin(), neighbours.end(),
                       [&](auto const& n) { return n.size() == levels.size(); }) &&
           "neighbour counts for every module");
    std::vector<double> ata(m * m, 0), atb(m, 0);
    for (auto const& cell : cells) {
        if (cell.size() < 2)
            continue;
        std::vector<double> mean(m, 0);
        double mean_level = 0;
        for (std::size_t i : cell) {
            mean_level += levels[i];
            for (std::size_t k = 0; k < m; ++k)
                mean[k] += neighbours[k][i];
        }
        mean_level /= static_cast<double>(cell.size());
        for (auto& v : mean)
            v /= static_cast<double>(cell.size());
        for (std::size_t i : cell)
            for (std::size_t a = 0; a < m; ++a) {
                double const xa = neighbours[a][i] - mean[a];
                atb[a] += xa * (levels[i] - mean_level);
                for (std::size_t b = 0; b < m; ++b)
                    ata[a * m + b] += xa * (neighbours[b][i] - mean[b]);
            }
    }
    // A small system (one unknown per frame): Gauss-Jordan is plenty.
    for (std::size_t c = 0; c < m; ++c) {
        if (std::abs(ata[c * m + c]) < 1e-9)
            return;
        for (std::size_t r = 0; r < m; ++r) {
            if (r == c)
                continue;
            double const f = ata[r * m + c] / ata[c * m + c];
            for (std::size_t k = 0; k < m; ++k)
                ata[r * m + k] -= f * ata[c * m + k];
            atb[r] -= f * atb[c];
        }
    }
    for (auto const& cell : cells)
        for (std::size_t i : cell)
            for (std::size_t k = 0; k < m; ++k)
                levels[i] -= static_cast<float>(atb[k] / ata[k * m + k] * neighbours[k][i]);
}

// Splits each band's modules, grouped by the known frames. With `guess` (the
// unknown frame as a first split read it), the bleeding of the known frames'
// and the guess's neighbours is taken out first, its slopes fitted within
// the groups' halves as the guess splits them.
std::vector<float> separate_bands(Module_samples const& samples, Module_bands const& bands,
                                  std::vector<Module_bits const*> const& known,
                                  Module_bits const* guess)
{
    // The groups of a band are one per pattern of the known frames' modules.
    assert(known.size() <= 4 && "at most four known frames");
    assert((!guess || guess->size() == samples.value.size()) && "a guess of the same grid");
    std::vector<float> scores(samples.value.size(), 0.f);
    std::vector<float> cleaned = samples.value;
    std::vector<std::vector<uint8_t>> neighbours;
    if (guess) {
        for (auto const* k : known)
            neighbours.push_back(dark_neighbours(*k, samples.modules));
        neighbours.push_back(dark_neighbours(*guess, samples.modules));
    }
    std::vector<std::vector<std::size_t>> groups(std::size_t(1) << known.size());
    std::vector<float> levels;
    for (auto const& band : bands) {
        for (auto& group : groups)
            group.clear();
        for (std::size_t i : band) {
            std::size_t key = 0;
            for (std::size_t k = 0; k < known.size(); ++k)
                key |= std::size_t((*known[k])[i] != 0) << k;
            groups[key].push_back(i);
        }
        if (guess) {
            std::vector<std::vector<std::size_t>> cells(2 * groups.size());
            for (std::size_t g = 0; g < groups.size(); ++g)
                for (std::size_t i : groups[g])
                    cells[2 * g + ((*guess)[i] != 0)].push_back(i);
            remove_bleeding(cells, neighbours, cleaned);
        }
        for (auto const& group : groups)
            score_group(cleaned, group, scores, levels);
    }
    return scores;
}

// Each band's levels split in two as they are, with no known frame: where
// one sender frame fills most of the band's exposure, its modules.
std::vector<float> split_plain(Module_samples const& s,
                               std::vector<std::vector<std::size_t>> const& bands)
{
    std::vector<float> scores(s.value.size(), 0.f);
    for (auto const& band : bands) {
        float lo = 255, hi = 0;
        for (std::size_t i : band) {
            lo = std::min(lo, s.value[i]);
            hi = std::max(hi, s.value[i]);
        }
        if (hi - lo < 1)
            continue;
        // Otsu on the band; the score is how far a level lies from the split.
        std::vector<float> levels;
        for (std::size_t i : band)
            levels.push_back(s.value[i]);
        sort_levels(levels);
        std::size_t const n = levels.size();
        std::vector<double> prefix(n + 1, 0);
        for (std::size_t i = 0; i < n; ++i)
            prefix[i + 1] = prefix[i] + levels[i];
        double best_between = -1, middle = (lo + hi) / 2.0, half = (hi - lo) / 2.0;
        for (std::size_t j = 1; j < n; ++j) {
            double const m0 = prefix[j] / j, m1 = (prefix[n] - prefix[j]) / (n - j);
            double const between = double(j) * (n - j) * (m1 - m0) * (m1 - m0);
            if (between > best_between) {
                best_between = between;
                middle = (m0 + m1) / 2;
                half = std::max((m1 - m0) / 2, 1.0);
            }
        }
        for (std::size_t i : band)
            scores[i] = static_cast<float>(std::clamp((middle - s.value[i]) / half, -1.0, 1.0));
    }
    return scores;
}

std::vector<float> separate_in_bands(Module_samples const& samples, Module_bands const& bands,
                                     std::vector<Module_bits const*> const& known)
{
    std::vector<float> scores(samples.value.size(), 0.f);
    if (samples.modules <= 0 || known.size() > 4)
        return scores;
    for (auto const* k : known)
        if (!k || k->size() != samples.value.size())
            return scores;
    // A first split reads most modules; knowing them and their neighbours,
    // the bleeding between modules is taken out and the levels split again.
    scores = separate_bands(samples, bands, known, nullptr);
    Module_bits guess(scores.size());
    for (std::size_t i = 0; i < scores.size(); ++i)
        guess[i] = scores[i] > 0;
    return separate_bands(samples, bands, known, &guess);
}

void add_agreeing_in_bands(std::vector<float>& into, std::vector<float> const& more,
                           Module_bands const& bands, bool unknown_on_top)
{
    if (into.size() != more.size())
        return;
    for (std::size_t b = 0; b < bands.size(); ++b) {
        auto const& band = bands[unknown_on_top ? b : bands.size() - 1 - b];
        double cross = 0, a2 = 0, b2 = 0;
        for (std::size_t i : band) {
            cross += double(into[i]) * more[i];
            a2 += double(into[i]) * into[i];
            b2 += double(more[i]) * more[i];
        }
        // The first band that reads another frame ends the search: the
        // rolling shutter puts the older frame above the newer one.
        bool const silent = a2 < 1 || b2 < 1;
        if (!silent && cross / std::sqrt(a2 * b2) < 0.3)
            break;
        for (std::size_t i : band)
            into[i] += more[i];
    }
}

} // namespace

std::vector<float> separate_unknown(Module_samples const& samples,
                                    std::vector<Module_bits const*> const& known)
{
    return separate_in_bands(samples, bands_of(samples), known);
}

void add_agreeing(std::vector<float>& into, std::vector<float> const& more,
                  Module_samples const& more_samples, bool unknown_on_top)
{
    if (more_samples.value.size() == more.size())
        add_agreeing_in_bands(into, more, bands_of(more_samples), unknown_on_top);
}

Blend_recovery::Blend_recovery(Draw_modules draw_, Read_modules read_)
    : draw(std::move(draw_)), read(std::move(read_))
{}

void Blend_recovery::add(Camera_observation observation, std::vector<Camera_observation>& settled)
{
    if (observation.report.sequence < next_sequence) {
        // Too late for its neighbours (a decoder thread stalled while the
        // others went on past the arrival window): what it read still counts.
        observation.samples = {};
        settled.push_back(std::move(observation));
        return;
    }
    uint64_t const seq = observation.report.sequence;
    arriving.emplace(seq, std::move(observation));
    bool moved = false;
    for (;;) {
        auto it = arriving.begin();
        if (it == arriving.end() || (it->first != next_sequence && arriving.size() <= arriving_max))
            break;
        next_sequence = it->first + 1;
        window.emplace_back().frame = std::move(it->second);
        arriving.erase(it);
        moved = true;
    }
    if (!moved)
        return;
    work(false);
    while (window.size() - settled_in_window > lookahead_frames)
        settle_first(settled);
}

void Blend_recovery::flush(std::vector<Camera_observation>& settled)
{
    for (auto& [seq, observation] : arriving)
        window.emplace_back().frame = std::move(observation);
    arriving.clear();
    work(true);
    while (settled_in_window < window.size())
        settle_first(settled);
    window.clear();
    settled_in_window = 0;
}

void Blend_recovery::work(bool flushing)
{
    // Pointers into `drawn` live through one frame's attempts; trim between.
    while (drawn.size() > drawn_max) {
        drawn.erase(drawn_order.front());
        drawn_order.pop_front();
    }
    for (bool progress = true; progress;) {
        progress = false;
        for (std::size_t i = settled_in_window; i < window.size(); ++i) {
            Held& h = window[i];
            // A frame recovered once may hold a second unknown frame, with
            // the one recovered as its known one.
            if (h.frame.samples.modules <= 0 || h.frame.payloads.size() >= 2 ||
                (!h.frame.payloads.empty() && h.frame.report.outcome != Frame_outcome::recovered))
                continue;
            if (!flushing && i + 1 == window.size())
                continue; // its next neighbour may still help
            if (!h.stitched && i + 1 < window.size()) {
                h.stitched = true;
                if (!h.counted)
                    totals.tried++;
                h.counted = true;
                if (try_stitching(i)) {
                    totals.recovered += h.frame.payloads.size() == 1;
                    progress = true;
                    continue;
                }
            }
            std::size_t const known = payloads_near(i);
            if (known == 0 || known == h.known_when_tried)
                continue;
            h.known_when_tried = known;
            if (!h.counted)
                totals.tried++;
            h.counted = true;
            if (try_to_recover(i)) {
                totals.recovered += h.frame.payloads.size() == 1;
                progress = true;
            }
        }
        if (!progress)
            progress = solve_runs(flushing);
    }
}

bool Blend_recovery::solve_runs(bool flushing)
{
    bool progress = false;
    std::size_t const end = window.size();
    auto follows = [&](std::size_t i) {
        return window[i].frame.report.sequence == window[i - 1].frame.report.sequence + 1;
    };
    for (std::size_t first = settled_in_window; first < end;) {
        // A run: consecutive camera frames with samples, each unread or
        // next to one that is.
        int const modules = window[first].frame.samples.modules;
        auto near_unread = [&](std::size_t at) {
            for (std::size_t i = at > run_reach ? at - run_reach : 0;
                 i <= at + run_reach && i < end; ++i)
                if (window[i].frame.payloads.empty() && window[i].frame.samples.modules > 0)
                    return true;
            return false;
        };
        if (modules > 0 && !near_unread(first)) {
            ++first;
            continue;
        }
        std::size_t last = first, unread = 0, known = 0;
        while (modules > 0 && last + 1 < end && follows(last + 1) &&
               window[last + 1].frame.samples.modules == modules && near_unread(last + 1))
            ++last;
        for (std::size_t i = first; i <= last && modules > 0; ++i) {
            unread += window[i].frame.payloads.empty();
            known += window[i].frame.payloads.size();
        }
        std::size_t const next = last + 1;
        Module_bits const* before = nullptr;
        Module_bits const* after = nullptr;
        Run_tried tried{window[last].frame.report.sequence, known, 0, 0};
        if (first > 0 && follows(first) && !window[first - 1].frame.payloads.empty()) {
            auto const& p = window[first - 1].frame.payloads.front();
            before = bits_of(p, modules);
            tried.before = content_hash(p.data(), p.size());
        }
        if (next < end && follows(next) && !window[next].frame.payloads.empty()) {
            auto const& p = window[next].frame.payloads.front();
            after = bits_of(p, modules);
            tried.after = content_hash(p.data(), p.size());
        }
        // A run still growing at the window's end waits, unless its first
        // frame is about to be settled. A single unread frame with nothing
        // known beside it but its neighbours was tried above.
        bool const due =
            after || flushing || (first == settled_in_window && end - first > lookahead_frames);
        bool const worth = unread > 0 && (last > first || known > 0) && (before || after || known);
        uint64_t const key = window[first].frame.report.sequence;
        if (modules > 0 && worth && due && runs_tried[key] != tried) {
            bool const read_more = solve_run_at(first, last, before, after);
            // What it read itself is no reason to solve it again.
            for (std::size_t i = first; i <= last && read_more; ++i)
                tried.known += window[i].frame.payloads.size();
            tried.known -= read_more ? known : 0;
            runs_tried[key] = tried;
            progress |= read_more;
        }
        first = next;
    }
    while (!runs_tried.empty() && runs_tried.begin()->first < window.front().frame.report.sequence)
        runs_tried.erase(runs_tried.begin());
    return progress;
}

bool Blend_recovery::solve_run_at(std::size_t first, std::size_t last, Module_bits const* before,
                                  Module_bits const* after)
{
    assert(first <= last && last < window.size() && "a run of frames held");
    std::size_t const n = last - first + 1;
    std::vector<Module_samples const*> cameras;
    // Frames read within the run: the older of their camera frame's mix,
    // or the newer, as the picture shows them.
    std::vector<Module_bits const*> inner(n + 1, nullptr);
    for (std::size_t i = first; i <= last; ++i) {
        Camera_observation const& o = window[i].frame;
        cameras.push_back(&o.samples);
        if (o.payloads.empty()) {
            if (!window[i].counted)
                totals.tried++;
            window[i].counted = true;
            continue;
        }
        Module_bits const* bits = bits_of(o.payloads.front(), o.samples.modules);
        if (!bits)
            continue;
        std::size_t const at = i - first + (shows_older(o.samples, *bits) ? 0 : 1);
        if (!inner[at])
            inner[at] = bits;
    }
    // The known frames may be in the run's end camera frames or just beyond:
    // both ends first, then each alone.
    std::vector<Run_read> found;
    using Ends = std::pair<Module_bits const*, Module_bits const*>;
    for (auto [a, z] : {Ends{before, after}, Ends{before, nullptr}, Ends{nullptr, after}}) {
        if ((a != before || z != after) && ((!a && before) + (!z && after)) == 0)
            continue; // the same as a try before it
        std::vector<Module_bits const*> known = inner;
        if (a && !known.front())
            known.front() = a;
        if (z && !known.back())
            known.back() = z;
        found = solve_run(cameras, known, draw, read);
        if (!found.empty())
            break;
    }
    bool any = false;
    for (auto& r : found) {
        uint64_t const hash = content_hash(r.payload.data(), r.payload.size());
        bool held = false;
        for (std::size_t i = first > 0 ? first - 1 : 0; i <= last + 1 && i < window.size(); ++i)
            for (uint64_t h : window[i].frame.report.contents)
                held = held || h == hash;
        if (held)
            continue; // read in the run already, at another place
        any = true;
        // Sender frame k is the newer one in camera frame k - 1, the older in k.
        std::size_t at = first + std::min(r.sender > 0 ? r.sender - 1 : 0, n - 1);
        if (at < last && !window[at].frame.payloads.empty())
            ++at;
        Camera_observation& target = window[at].frame;
        if (target.payloads.empty())
            totals.recovered++;
        target.report.contents.push_back(hash);
        target.payloads.push_back(std::move(r.payload));
        target.report.outcome = Frame_outcome::recovered;
    }
    return any;
}

std::size_t Blend_recovery::payloads_near(std::size_t at) const
{
    uint64_t const seq = window[at].frame.report.sequence;
    std::size_t count = 0;
    for (auto const& h : window) {
        uint64_t const s = h.frame.report.sequence;
        if ((s > seq ? s - seq : seq - s) <= 2)
            count += h.frame.payloads.size();
    }
    return count;
}

void Blend_recovery::settle_first(std::vector<Camera_observation>& settled)
{
    assert(settled_in_window < window.size() && "a frame held to settle");
    settled.push_back(window[settled_in_window].frame);
    Camera_observation& out = settled.back();
    out.samples = {};
    // A frame read from a mix that a decoder also read in a neighbouring
    // camera frame is no news (its neighbour had not come in yet when it was
    // read): it is left out, and a camera frame left with nothing is mixed.
    if (out.report.outcome == Frame_outcome::recovered) {
        uint64_t const seq = out.report.sequence;
        auto read_nearby = [&](uint64_t hash) {
            for (auto const& h : window) {
                uint64_t const s = h.frame.report.sequence;
                if (s == seq || (s > seq ? s - seq : seq - s) > 2 ||
                    h.frame.report.outcome != Frame_outcome::read)
                    continue;
                for (auto const& p : h.frame.payloads)
                    if (content_hash(p.data(), p.size()) == hash)
                        return true;
            }
            return false;
        };
        for (std::size_t i = out.payloads.size(); i-- > 0;)
            if (read_nearby(content_hash(out.payloads[i].data(), out.payloads[i].size()))) {
                out.payloads.erase(out.payloads.begin() + static_cast<long>(i));
                if (i < out.report.contents.size())
                    out.report.contents.erase(out.report.contents.begin() + static_cast<long>(i));
            }
        if (out.payloads.empty()) {
            out.report.outcome = Frame_outcome::mixed;
            totals.recovered -= totals.recovered > 0;
        }
    }
    ++settled_in_window;
    while (settled_in_window > context_frames) {
        window.pop_front();
        --settled_in_window;
    }
}

Module_bits const* Blend_recovery::bits_of(std::vector<uint8_t> const& payload, int modules)
{
    uint64_t const key = content_hash(payload.data(), payload.size()) ^ uint64_t(modules);
    auto it = drawn.find(key);
    if (it != drawn.end())
        return &it->second;
    Module_bits bits;
    if (!draw(payload, modules, bits) || bits.size() != std::size_t(modules) * modules)
        return nullptr;
    drawn_order.push_back(key);
    return &drawn.emplace(key, std::move(bits)).first->second;
}

uint64_t Blend_recovery::key_of(Module_bits const* bits) const
{
    for (auto const& [key, b] : drawn)
        if (&b == bits)
            return key;
    return 0;
}

std::vector<std::vector<std::size_t>> const& Blend_recovery::bands_at(std::size_t at)
{
    assert(at < window.size() && "a frame held");
    Held& h = window[at];
    if (h.bands.empty())
        h.bands = bands_of(h.frame.samples);
    return h.bands;
}

std::shared_ptr<std::vector<float> const>
Blend_recovery::separation(std::size_t at, std::vector<Module_bits const*> const& known)
{
    assert(at < window.size() && "a frame held");
    std::vector<uint64_t> keys;
    for (auto const* k : known)
        keys.push_back(key_of(k));
    std::sort(keys.begin(), keys.end());
    Held& h = window[at];
    for (auto const& s : h.separations)
        if (s.known == keys)
            return s.scores;
    auto scores = std::make_shared<std::vector<float> const>(
        separate_in_bands(h.frame.samples, bands_at(at), known));
    h.separations.push_back({std::move(keys), scores});
    if (h.separations.size() > separations_max)
        h.separations.pop_front();
    return scores;
}

bool Blend_recovery::is_new_attempt(std::size_t at, std::vector<uint64_t> attempt)
{
    return window[at].tried.insert(std::move(attempt)).second;
}

bool Blend_recovery::try_read(std::vector<float> const& scores, int modules,
                              std::vector<Module_bits const*> const& known,
                              Camera_observation& target)
{
    assert(scores.size() == static_cast<std::size_t>(modules) * modules &&
           "a score for every module of the grid");
    Module_bits bits(scores.size());
    for (std::size_t i = 0; i < scores.size(); ++i)
        bits[i] = scores[i] > 0;
    std::vector<uint8_t> payload = read(bits, modules);
    if (payload.empty())
        return false;
    // Reading one of the known frames back is no news.
    Module_bits const* again = bits_of(payload, modules);
    for (auto const* k : known)
        if (again == k)
            return false;
    target.report.contents.push_back(content_hash(payload.data(), payload.size()));
    target.payloads.push_back(std::move(payload));
    target.report.outcome = Frame_outcome::recovered;
    return true;
}

bool Blend_recovery::try_stitching(std::size_t at)
{
    assert(at >= settled_in_window && at + 1 < window.size() &&
           "stitching needs an unsettled frame and the next one");
    Camera_observation& target = window[at].frame;
    Camera_observation const& next = window[at + 1].frame;
    int const modules = target.samples.modules;
    if (!next.payloads.empty() || next.samples.modules != modules ||
        next.report.sequence != target.report.sequence + 1)
        return false;
    // Frames read nearby, to tell a known frame read again from news.
    std::vector<Module_bits const*> known;
    for (auto const& h : window) {
        uint64_t const s = h.frame.report.sequence, seq = target.report.sequence;
        if ((s > seq ? s - seq : seq - s) > 3)
            continue;
        for (auto const& p : h.frame.payloads)
            if (Module_bits const* bits = bits_of(p, modules))
                known.push_back(bits);
    }
    auto const& bands = bands_at(at);
    std::vector<float> const lower = split_plain(target.samples, bands);
    std::vector<float> const upper = split_plain(next.samples, bands_at(at + 1));
    return try_joins(upper, lower, bands, known, target);
}

bool Blend_recovery::try_joins(std::vector<float> const& upper, std::vector<float> const& lower,
                               std::vector<std::vector<std::size_t>> const& bands,
                               std::vector<Module_bits const*> const& known,
                               Camera_observation& target)
{
    constexpr std::size_t steps = 16;
    for (std::size_t k = 2; k + 2 <= steps; ++k) {
        std::vector<float> scores = lower;
        for (std::size_t b = 0; b < bands.size() * k / steps; ++b)
            for (std::size_t i : bands[b])
                scores[i] = upper[i];
        if (try_read(scores, target.samples.modules, known, target))
            return true;
    }
    return false;
}

bool Blend_recovery::try_to_recover(std::size_t at)
{
    Known_near const near = gather_known(at);
    if (near.before.empty() && near.after.empty())
        return false;
    return try_known_frames(near) || try_neighbours(near);
}

Blend_recovery::Known_near Blend_recovery::gather_known(std::size_t at)
{
    assert(at >= settled_in_window && at < window.size() && "only frames not settled are tried");
    Known_near near;
    near.at = at;
    Camera_observation const& target = window[at].frame;
    near.modules = target.samples.modules;
    uint64_t const seq = target.report.sequence;
    for (std::size_t i = 0; i < window.size(); ++i) {
        uint64_t const s = window[i].frame.report.sequence;
        // Its own payloads (recovered) count as known before it.
        bool const is_before = s <= seq && seq - s <= 2, is_after = s > seq && s - seq <= 2;
        if (!is_before && !is_after)
            continue;
        for (auto const& p : window[i].frame.payloads) {
            Module_bits const* bits = bits_of(p, near.modules);
            if (!bits)
                continue;
            auto& side = is_before ? near.before : near.after;
            if (std::find(side.begin(), side.end(), bits) != side.end())
                continue;
            if (is_before)
                side.insert(side.begin(), bits); // the nearest first
            else
                side.push_back(bits);
        }
    }
    near.all = near.before;
    near.all.insert(near.all.end(), near.after.begin(), near.after.end());
    // A frame recovered once is tried for a second frame only with the one
    // recovered as a known one: without it, the attempts read the recovered
    // frame again, if anything (measured: they never gave a second one).
    near.own = target.payloads.empty() ? nullptr : bits_of(target.payloads.front(), near.modules);
    return near;
}

bool Blend_recovery::try_known_frames(Known_near const& near)
{
    for (auto const* k : near.before)
        if (try_separation(near, {k}))
            return true;
    for (auto const* k : near.after)
        if (try_separation(near, {k}))
            return true;
    for (auto const* b : near.before)
        for (auto const* a : near.after)
            if (try_separation(near, {b, a}))
                return true;
    return false;
}

bool Blend_recovery::try_separation(Known_near const& near,
                                    std::vector<Module_bits const*> const& known)
{
    if (near.own && std::find(known.begin(), known.end(), near.own) == known.end())
        return false;
    // Each attempt is made once: the same frames known read the same.
    std::vector<uint64_t> name{0};
    for (auto const* k : known)
        name.push_back(key_of(k));
    std::sort(name.begin() + 1, name.end());
    return is_new_attempt(near.at, std::move(name)) &&
           try_read(*separation(near.at, known), near.modules, near.all, window[near.at].frame);
}

// The unknown frame may also be in an unread neighbour, beside the same
// known frame (a sender frame held across two camera frames) or beside
// another known near the neighbour (its own recovered one, or one read next
// to it).
bool Blend_recovery::try_neighbours(Known_near const& near)
{
    std::size_t const at = near.at;
    uint64_t const seq = window[at].frame.report.sequence;
    for (std::size_t n : {at + 1, at - 1}) {
        if (n >= window.size() || (n > at ? window[n].frame.report.sequence != seq + 1
                                          : window[n].frame.report.sequence + 1 != seq))
            continue;
        std::vector<Module_bits const*> const there = known_around(at, n, near.modules);
        for (auto const* known : {near.before.empty() ? nullptr : near.before.front(),
                                  near.after.empty() ? nullptr : near.after.front()}) {
            if (!known)
                continue;
            if (try_with_neighbour(near, known, n, known))
                return true;
            for (auto const* known_there : there)
                if (known_there != known && try_with_neighbour(near, known, n, known_there))
                    return true;
        }
    }
    return false;
}

std::vector<Module_bits const*> Blend_recovery::known_around(std::size_t at, std::size_t neighbour,
                                                             int modules)
{
    uint64_t const seq = window[at].frame.report.sequence;
    uint64_t const seq_n = window[neighbour].frame.report.sequence;
    std::vector<Module_bits const*> there;
    for (auto const& h : window) {
        uint64_t const s = h.frame.report.sequence;
        if (s == seq || (s > seq_n ? s - seq_n : seq_n - s) > 1)
            continue;
        for (auto const& p : h.frame.payloads) {
            Module_bits const* bits = bits_of(p, modules);
            if (bits && std::find(there.begin(), there.end(), bits) == there.end())
                there.push_back(bits);
        }
    }
    return there;
}

bool Blend_recovery::try_with_neighbour(Known_near const& near, Module_bits const* known,
                                        std::size_t neighbour, Module_bits const* known_there)
{
    std::size_t const at = near.at;
    assert((neighbour + 1 == at || at + 1 == neighbour) && neighbour < window.size() &&
           "a neighbour next to the frame, held");
    if ((near.own && known != near.own) ||
        window[neighbour].frame.samples.modules != near.modules ||
        !is_new_attempt(
            at, {1, window[neighbour].frame.report.sequence, key_of(known), key_of(known_there)}))
        return false;
    auto const alone = separation(at, {known});
    auto const more = separation(neighbour, {known_there});
    return try_estimates_added(near, *alone, *more, neighbour) ||
           try_halves_joined(near, *alone, *more, neighbour);
}

// The neighbour's estimate is added from either side, since either may be
// where it shows.
bool Blend_recovery::try_estimates_added(Known_near const& near, std::vector<float> const& alone,
                                         std::vector<float> const& more, std::size_t neighbour)
{
    for (bool from_top : {neighbour > near.at, neighbour < near.at}) {
        std::vector<float> scores = alone;
        add_agreeing_in_bands(scores, more, bands_at(neighbour), from_top);
        if (try_read(scores, near.modules, near.all, window[near.at].frame))
            return true;
    }
    return false;
}

// Where the two do not agree enough to add, the frame shown across the
// change may still be read from the halves joined, the neighbour's where the
// rolling shutter puts it.
bool Blend_recovery::try_halves_joined(Known_near const& near, std::vector<float> const& alone,
                                       std::vector<float> const& more, std::size_t neighbour)
{
    std::size_t const at = near.at;
    Camera_observation& target = window[at].frame;
    return neighbour > at ? try_joins(more, alone, bands_at(at), near.all, target)
                          : try_joins(alone, more, bands_at(at), near.all, target);
}

} // namespace qrbeam::receiver
