// SPDX-License-Identifier: MIT
// Counting the sender's rate: each data frame read is paired with the one
// read before it. A pair of one transfer whose frame number rose about as
// much as a sender could show in the time between counts those frames and
// that time; others (a new transfer, a new block, a later pass, a pause)
// start over. One frame read again and again counts only as long as the
// sender's slowest rate would show it. Frame numbers jump where a block's
// data frames end and its parity begins, and between blocks, far more than
// any sender's rate: those pairs are left out. Header copies, one in 50
// frames, carry no number and are added back.
//
// The advice aims at the most file data per second. It is judged from what
// the capture shows, and each step is one the camera bench measured as
// faster (docs/receiver.md has the table): losses to size first (closer,
// then smaller frames), then to blur or noise (larger modules where they are
// small, else a steady, focused camera), then a sender faster than the camera, then frames
// mixed beyond recovery, then other losses; and where nearly all is read,
// larger frames (where the pixels, and the blur the frames not read show,
// allow) and a sender at the camera's rate, since a camera frame that mixes
// two sender frames is mostly read or recovered from its neighbours.
#include "capture/capture_stats.h"

#include "capture/qr_layout.h"
#include "format/code_layout.h"
#include "format/frame_format.h"
#include "format/sender_settings.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <optional>

namespace qrbeam::receiver {

namespace {

// Reports waiting for an earlier one before the gap is given up (a camera
// that dropped a frame never reports it).
constexpr std::size_t reorder_max = 32;
constexpr std::size_t module_px_kept = 4096;
// Frames not read that must tell the blur before sharp_module_px is given.
constexpr std::size_t min_sharp_px_frames = 5;
constexpr std::size_t hashes_kept = 1024;
// Spans shorter than this give no rate.
constexpr double min_rate_span_s = 1.0;
// The sender's ranges (format/sender_settings.h): -s frames per second, -q bytes.
constexpr double sender_min_fps = format::sender_fps.min, sender_max_fps = format::sender_fps.max;
// Pixels per module from which blur and noise are the camera's to mend, not
// the module size's; below it, blurred codes ask for larger modules, of at
// least soft_target_px.
constexpr double roomy_module_px = 8;
constexpr double soft_target_px = 6.5;
// Two data frames read further apart than this are not paired: the sender
// may have paused (a pass ends, a header phase) without its numbers showing it.
constexpr double max_pair_gap_s = 2.0;
// The longest a sender frame is shown (5 frames/s), and some.
constexpr double max_dwell_s = 0.25;
// Shown frames per data frame: one header copy in every header_copy_period.
constexpr double frames_per_data_frame =
    static_cast<double>(format::header_copy_period) / (format::header_copy_period - 1);

bool has_symbol(Frame_outcome o)
{
    return o != Frame_outcome::no_code;
}

std::string percent(uint64_t part, uint64_t whole)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%",
                  whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
    return text;
}

double share(uint64_t part, uint64_t whole)
{
    return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// The capacity whose modules get `target_px` pixels where `frame_bytes` gets
// `module_px`: a symbol's side in modules grows about as the square root of
// its capacity. Rounded down to a multiple of 5, within the sender's range.
int capacity_for(uint32_t frame_bytes, double module_px, double target_px)
{
    double const c = frame_bytes * (module_px / target_px) * (module_px / target_px);
    int const rounded = static_cast<int>(c / 5) * 5;
    return std::clamp(rounded, format::sender_frame_capacity.min,
                      format::sender_frame_capacity.max);
}

// The bytes a symbol `modules` on a side holds at level L in one byte
// segment: the largest -q the sender draws at that side; 0 for no side.
int symbol_capacity(int modules)
{
    int const version = qr::version_of_side(modules);
    if (version == 0)
        return 0;
    int const header_bytes = version < 10 ? 2 : 3; // mode and count bits, rounded up
    return qr::Blocks(version, qr::level_low).total_data - header_bytes;
}

// The sender's capacity (-q): from the frames read, else from the side of
// the symbol seen (where nothing was read); 0 when neither is known.
uint32_t sender_capacity(Capture_summary const& s)
{
    return s.frame_bytes > 0 ? s.frame_bytes : static_cast<uint32_t>(symbol_capacity(s.modules));
}

// The size of a module against a Gaussian blur's spread that leaves a lone
// module `contrast` of the full contrast: it keeps about erf(x / 2 sqrt 2)
// squared of it, x = module / spread (each way, the square's own light).
double module_over_blur(double contrast)
{
    double low = 0, high = 64;
    for (int i = 0; i < 50; ++i) {
        double const x = (low + high) / 2;
        double const kept = std::erf(x / (2 * std::sqrt(2.0)));
        (kept * kept < contrast ? low : high) = x;
    }
    return (low + high) / 2;
}

// The middle of values (not empty), the upper one of the two middles of an
// even count.
double median_of(std::vector<double> values)
{
    assert(!values.empty() && "the median of nothing");
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The fewest pixels per module that a frame's blur, shown by its lone
// modules' contrast at module_px, leaves sharp (at soft_lone_contrast); 0
// for a frame whose lone modules kept it all.
double sharp_module_px_of(double module_px, double lone_contrast)
{
    assert(module_px > 0 && "a blur told without the module's size");
    if (lone_contrast >= 1)
        return 0;
    if (lone_contrast <= 0)
        return INFINITY;
    static double const sharp_module_over_blur = module_over_blur(soft_lone_contrast);
    return module_px * sharp_module_over_blur / module_over_blur(lone_contrast);
}

Capture_advice advice_of(Advice_kind kind)
{
    Capture_advice a;
    a.kind = kind;
    return a;
}

// Losses to size, judged from the share of codes too small to read.
std::optional<Capture_advice> size_advice(Capture_summary const& s)
{
    double const small = share(s.too_small, s.with_symbol);
    if (small >= 0.5) {
        Capture_advice a = advice_of(Advice_kind::too_small);
        uint32_t const capacity = sender_capacity(s);
        if (capacity > 0 && s.module_px > 0 && s.module_px < good_module_px) {
            a.module_px = s.module_px;
            a.frame_bytes = capacity_for(capacity, s.module_px, good_module_px);
        }
        return a;
    }
    if (small >= 0.1) {
        Capture_advice a = advice_of(Advice_kind::some_too_small);
        a.share = small;
        return a;
    }
    return std::nullopt;
}

// Losses to blur or noise, judged from the share of codes whose lone modules
// are dimmed or whose modules are uneven (module_texture.h). A camera's blur and noise are about
// the same number of pixels whatever the module's size, so larger modules
// (closer, or a smaller -q) get past them where modules are small; where
// they are large already, a steadier, focused camera is what is left.
std::optional<Capture_advice> soft_advice(Capture_summary const& s)
{
    double const soft = share(s.blurred, s.with_symbol);
    if (soft < 0.2)
        return std::nullopt;
    Capture_advice a = advice_of(Advice_kind::blurred);
    a.share = soft;
    a.module_px = s.module_px;
    uint32_t const capacity = sender_capacity(s);
    if (capacity > 0 && s.module_px > 0 && s.module_px < roomy_module_px)
        a.frame_bytes =
            capacity_for(capacity, s.module_px,
                         std::max({soft_target_px, s.module_px * 1.4, s.sharp_module_px}));
    return a;
}

// The sender's rate against the camera's, when frames are lost to it.
std::optional<Capture_advice> rate_advice(Capture_summary const& s)
{
    if (s.camera_fps <= 0)
        return std::nullopt;
    int const camera_rate = static_cast<int>(std::min(std::round(s.camera_fps), sender_max_fps));
    // Faster than the camera: at the camera's own rate most frames are read
    // whole or recovered, about 0.55 of them even without recovery.
    double const at_camera_rate = 0.55 * camera_rate / frames_per_data_frame;
    if (s.sender_fps > 1.1 * s.camera_fps && s.gained_fps < at_camera_rate) {
        Capture_advice a = advice_of(Advice_kind::sender_too_fast);
        a.sender_fps = camera_rate;
        return a;
    }
    // Mixed beyond recovery: a slower sender is caught whole nearly always,
    // which must bring more than what is read now.
    int const slower = static_cast<int>(std::round(0.6 * s.camera_fps));
    bool const mostly_mixed = share(s.mixed, s.with_symbol) > 0.5;
    bool const little_read = s.sender_fps > 0 ? s.gained_fps < 0.9 * slower / frames_per_data_frame
                                              : s.read + s.recovered == 0;
    if (mostly_mixed && little_read && (s.sender_fps == 0 || s.sender_fps > 1.15 * slower)) {
        Capture_advice a = advice_of(Advice_kind::mostly_mixed);
        a.sender_fps = slower;
        return a;
    }
    return std::nullopt;
}

// Nearly all is read: more per second from larger frames, a faster sender.
// Larger frames have smaller modules, never so small that the blur the
// frames not read show would dim them past reading.
std::optional<Capture_advice> more_advice(Capture_summary const& s, double read_share)
{
    if (s.sender_fps <= 0 || read_share < 0.5)
        return std::nullopt;
    Capture_advice a = advice_of(Advice_kind::send_more);
    if (s.frame_bytes > 0 && s.module_px > 0 && share(s.too_small, s.with_symbol) < 0.05) {
        a.frame_bytes =
            capacity_for(s.frame_bytes, s.module_px, std::max(good_module_px, s.sharp_module_px));
        if (a.frame_bytes < 1.3 * s.frame_bytes)
            a.frame_bytes = 0;
    }
    // Only where every camera frame is looked at (the page may skip some).
    if (s.camera_fps > 0 && read_share >= 0.8 && s.analysed_fps >= 0.9 * s.camera_fps) {
        a.sender_fps = static_cast<int>(std::min(std::round(s.camera_fps), sender_max_fps));
        if (s.sender_fps > 0.75 * a.sender_fps)
            a.sender_fps = 0;
    }
    if (a.frame_bytes == 0 && a.sender_fps == 0)
        return std::nullopt;
    return a;
}

// The sender's pass (0 first) that shows data frame `index`, from its place in
// its block's cycle of points (docs/frame-format.md, the send order); passes
// are counted only up to the cycle's first turn.
uint64_t pass_of(format::Block_map const& map, uint32_t index)
{
    uint32_t const block = format::Block_map::block_of_index(index);
    uint32_t const point = format::Block_map::point_of_index(index);
    if (!map.is_block_point(block, point))
        return 0;
    uint32_t const k = map.block_data_frames(block);
    uint64_t const place = point < k ? point : uint64_t(k) + (point - map.block_span(block));
    return place / map.block_pass_frames(block);
}

} // namespace

char const* advice_kind_name(Advice_kind kind)
{
    switch (kind) {
    case Advice_kind::no_code:
        return "no_code";
    case Advice_kind::too_small:
        return "too_small";
    case Advice_kind::some_too_small:
        return "some_too_small";
    case Advice_kind::sender_too_fast:
        return "sender_too_fast";
    case Advice_kind::mostly_mixed:
        return "mostly_mixed";
    case Advice_kind::blurred:
        return "blurred";
    case Advice_kind::frames_lost:
        return "frames_lost";
    case Advice_kind::send_more:
        return "send_more";
    case Advice_kind::settings_suit:
        return "settings_suit";
    }
    assert(false && "an advice kind without a name");
    return "";
}

Capture_advice capture_advice(Capture_summary const& s)
{
    if (s.with_symbol == 0)
        return advice_of(Advice_kind::no_code);
    // The share of the data frames shown that were read (or recovered).
    double const read_share =
        s.sender_fps > 0 ? s.gained_fps * frames_per_data_frame / s.sender_fps : 0;
    if (auto a = size_advice(s))
        return *a;
    if (auto a = soft_advice(s))
        return *a;
    if (auto a = rate_advice(s))
        return *a;
    uint64_t const lost = s.too_small + s.unreadable;
    if (lost * 5 > s.with_symbol)
        return advice_of(Advice_kind::frames_lost);
    if (auto a = more_advice(s, read_share))
        return *a;
    Capture_advice a = advice_of(Advice_kind::settings_suit);
    if (s.camera_fps > 0 && s.camera_fps < 45 && s.sender_fps > 0.75 * s.camera_fps)
        a.camera_fps = 60;
    return a;
}

uint64_t content_hash(uint8_t const* bytes, std::size_t size)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= bytes[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

void Capture_stats::add_report(Frame_report report)
{
    if (report.sequence < next_sequence) {
        // Given up on as missing, then come late: counted, outside any run.
        count(report);
        return;
    }
    uint64_t const seq = report.sequence;
    waiting.emplace(seq, std::move(report));
    for (;;) {
        auto it = waiting.begin();
        if (it == waiting.end())
            return;
        // A frame that never came (a camera dropped it) is given up on.
        if (it->first != next_sequence && waiting.size() <= reorder_max)
            return;
        take(it->second);
        next_sequence = it->first + 1;
        waiting.erase(it);
    }
}

void Capture_stats::flush()
{
    for (auto& [seq, report] : waiting) {
        take(report);
        next_sequence = seq + 1;
    }
    waiting.clear();
}

void Capture_stats::count(Frame_report const& r)
{
    totals.frames++;
    if (r.time_s >= 0) {
        if (first_time_s < 0 || r.time_s < first_time_s)
            first_time_s = r.time_s;
        last_time_s = std::max(last_time_s, r.time_s);
        timed_frames++;
    }
    if (r.module_px > 0 && module_px_seen.size() < module_px_kept)
        module_px_seen.push_back(r.module_px);
    if (r.modules > 0)
        totals.modules = r.modules;
    // A frame not read, its modules wide enough to sample: what its lone
    // modules kept tells the camera's blur (a mix keeps them sharp).
    bool const judged = r.outcome == Frame_outcome::mixed || r.outcome == Frame_outcome::blurred ||
                        r.outcome == Frame_outcome::unreadable;
    if (judged && r.module_px >= min_module_px && sharp_px_seen.size() < module_px_kept)
        sharp_px_seen.push_back(sharp_module_px_of(r.module_px, r.lone_contrast));
    if (has_symbol(r.outcome))
        totals.with_symbol++;
    switch (r.outcome) {
    case Frame_outcome::read:
        totals.read++;
        break;
    case Frame_outcome::recovered:
        totals.recovered++;
        break;
    case Frame_outcome::mixed:
        totals.mixed++;
        break;
    case Frame_outcome::blurred:
        totals.blurred++;
        break;
    case Frame_outcome::too_small:
        totals.too_small++;
        break;
    case Frame_outcome::unreadable:
        totals.unreadable++;
        break;
    case Frame_outcome::no_code:
        break;
    }
}

void Capture_stats::take(Frame_report const& r)
{
    count(r);
    if (r.time_s < 0 || (r.outcome != Frame_outcome::read && r.outcome != Frame_outcome::recovered))
        return;
    std::vector<Data_frame_seen*> frames;
    for (uint64_t content : r.contents) {
        auto it = frame_of_hash.find(content);
        if (it != frame_of_hash.end())
            frames.push_back(&it->second);
    }
    // A frame recovered from a mix holds two: the older first.
    std::sort(frames.begin(), frames.end(), [](Data_frame_seen const* a, Data_frame_seen const* b) {
        return std::pair(a->transfer_id, a->index) < std::pair(b->transfer_id, b->index);
    });
    for (Data_frame_seen* f : frames) {
        follow_sender(f->transfer_id, f->index, f->fresh, r.time_s);
        f->fresh = false;
    }
}

// Pairs a data frame read at time_s with the one read before it.
void Capture_stats::follow_sender(uint32_t transfer_id, uint32_t index, bool fresh, double time_s)
{
    if (following && transfer_id == last_transfer_id && index >= last_index &&
        time_s >= last_index_time_s) {
        double const shown = index - last_index;
        double span_s = time_s - last_index_time_s;
        // One frame held longer than the sender's slowest rate shows it is a
        // pause (the sender holds its last frame between files).
        if (shown == 0)
            span_s =
                std::max(0.0, std::min(time_s, index_since_s + max_dwell_s) - last_index_time_s);
        bool const steady = span_s <= max_pair_gap_s &&
                            shown <= 1.25 * sender_max_fps * span_s + 2 &&
                            shown + 2 >= 0.5 * sender_min_fps * span_s;
        if (steady) {
            shown_frames += shown;
            shown_span_s += span_s;
            gained += fresh;
        }
    }
    if (!following || transfer_id != last_transfer_id || index != last_index)
        index_since_s = time_s;
    following = true;
    last_transfer_id = transfer_id;
    last_index = index;
    last_index_time_s = time_s;
}

void Capture_stats::add_payload(uint8_t const* bytes, std::size_t size)
{
    auto frame = qrbeam::format::parse_frame(bytes, size);
    bool const is_header = frame && frame->kind == qrbeam::format::Frame_kind::header;
    if (!frame || (is_header && frame->header.layout_pending))
        return;
    uint32_t const id = is_header ? frame->header.transfer_id : frame->data.transfer_id;
    auto it = std::find_if(counts.begin(), counts.end(),
                           [&](Transfer_count const& c) { return c.transfer_id == id; });
    if (it == counts.end()) {
        counts.push_back({id, 0, 0, false});
        it = counts.end() - 1;
    }
    if (is_header) {
        it->coded = frame->header.layout.coded_frames;
        layouts[id] = frame->header.layout;
        it->header_known = true;
        if (frame->header.layout.frame_bytes > 0)
            totals.frame_bytes = frame->header.layout.frame_bytes;
        return;
    }
    bool const fresh = seen.insert({id, frame->data.index}).second;
    if (fresh)
        it->distinct++;
    if (totals.frame_bytes == 0)
        totals.frame_bytes = static_cast<uint32_t>(size); // within a byte of the capacity
    uint64_t const hash = content_hash(bytes, size);
    auto [known, added] = frame_of_hash.try_emplace(hash, Data_frame_seen{id, frame->data.index});
    known->second.fresh = known->second.fresh || fresh;
    if (added) {
        hash_order.push_back(hash);
        if (hash_order.size() > hashes_kept) {
            frame_of_hash.erase(hash_order.front());
            hash_order.pop_front();
        }
    }
}

Capture_summary Capture_stats::summary(double camera_fps) const
{
    Capture_summary s = totals;
    if (timed_frames > 1 && last_time_s > first_time_s)
        s.analysed_fps = static_cast<double>(timed_frames - 1) / (last_time_s - first_time_s);
    s.camera_fps = camera_fps > 0 ? camera_fps : s.analysed_fps;
    if (shown_span_s >= min_rate_span_s) {
        s.sender_fps = shown_frames * frames_per_data_frame / shown_span_s;
        s.gained_fps = static_cast<double>(gained) / shown_span_s;
    }
    if (!module_px_seen.empty())
        s.module_px = median_of(module_px_seen);
    if (sharp_px_seen.size() >= min_sharp_px_frames)
        s.sharp_module_px = median_of(sharp_px_seen);
    s.advice = capture_advice(s);
    return s;
}

std::vector<Transfer_count> Capture_stats::transfer_counts() const
{
    std::vector<Transfer_count> out = counts;
    for (Transfer_count& c : out) {
        auto const layout = layouts.find(c.transfer_id);
        if (layout == layouts.end() || layout->second.blocks == 0)
            continue;
        format::Block_map const map(layout->second);
        for (auto it = seen.lower_bound({c.transfer_id, 0});
             it != seen.end() && it->first == c.transfer_id; ++it)
            c.passes = std::max(c.passes, pass_of(map, it->second) + 1);
    }
    return out;
}

std::vector<std::string> format_capture_report(Capture_summary const& s)
{
    std::vector<std::string> lines;
    char text[256];
    std::string first = "camera ";
    if (s.camera_fps > 0) {
        std::snprintf(text, sizeof text, "%.1f frames/s", s.camera_fps);
        first += text;
    } else {
        first += "rate unknown";
    }
    first += ", sender ";
    if (s.sender_fps > 0) {
        std::snprintf(text, sizeof text, "%.1f frames/s, %.1f new frames/s read", s.sender_fps,
                      s.gained_fps);
        first += text;
    } else {
        first += "rate unknown";
    }
    if (s.module_px > 0) {
        std::snprintf(text, sizeof text, ", %.1f pixels per module", s.module_px);
        first += text;
    }
    lines.push_back(first);
    lines.push_back("of " + std::to_string(s.with_symbol) +
                    " frames showing a code: " + percent(s.read, s.with_symbol) + " read, " +
                    percent(s.recovered, s.with_symbol) + " recovered from a mix, " +
                    percent(s.mixed, s.with_symbol) + " mixing two sender frames, " +
                    percent(s.blurred, s.with_symbol) + " blurred or noisy, " +
                    percent(s.too_small, s.with_symbol) + " too small, " +
                    percent(s.unreadable, s.with_symbol) + " unreadable");
    return lines;
}

std::string format_transfer_count(Transfer_count const& c, std::string const& name)
{
    std::string line = "'" + name + "': " + std::to_string(c.distinct) + " distinct data frames";
    if (c.header_known && c.passes > 1)
        line += " received, of " + std::to_string(c.coded) + " a pass, " +
                std::to_string(c.passes) + " passes";
    else if (c.header_known)
        line += " received of " + std::to_string(c.coded) + " coded";
    else
        line += " received, count coded unknown (no header)";
    return line;
}

} // namespace qrbeam::receiver
