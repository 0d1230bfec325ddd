// SPDX-License-Identifier: MIT
// Counting the sender's rate: between two read frames of a run, a different
// content means one change, or with two mixed frames or more between them, a
// change at every camera frame; the span is the time between them. A run ends at a frame without a
// symbol (the camera looked away). One content held longer than the sender's
// slowest rate counts only up to that: the sender repeats its header frame
// for seconds before the data and holds its last frame between files. The advice checks size first
// (a small symbol fails whatever the rate), then the rate against the camera's.
#include "receiver_core/capture_stats.h"

#include "format/frame_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qrbeam::receiver {

namespace {

// Reports waiting for an earlier one before the gap is given up (a camera
// that dropped a frame never reports it).
constexpr std::size_t reorder_max = 32;
constexpr std::size_t module_px_kept = 4096;
// Spans shorter than this give no rate.
constexpr double min_rate_span_s = 1.0;
// The longest a sender frame is shown (5 frames/s), and some.
constexpr double max_dwell_s = 0.25;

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

std::string advice_for(Capture_summary const& s)
{
    char text[256];
    if (s.with_symbol == 0)
        return "no QR code was found; point the camera at the sender's window";
    if (s.module_px > 0 && s.module_px < good_module_px) {
        std::snprintf(text, sizeof text,
                      "modules are %.1f pixels, decoders need %.0f: move closer, zoom in, or send "
                      "smaller frames (a smaller -q)",
                      s.module_px, good_module_px);
        return text;
    }
    if (s.camera_fps > 0 && s.sender_fps > max_sender_share * s.camera_fps) {
        int const most = static_cast<int>(max_sender_share * std::round(s.camera_fps));
        if (s.camera_fps < 45)
            std::snprintf(text, sizeof text,
                          "the sender changes frames too fast for this camera: send at no more "
                          "than -s %d (0.6 x its %.0f fps), or film at 60 fps",
                          most, s.camera_fps);
        else
            std::snprintf(text, sizeof text,
                          "the sender changes frames too fast for this camera: send at no more "
                          "than -s %d (0.6 x its %.0f fps)",
                          most, s.camera_fps);
        return text;
    }
    // Some frames straddle a change at any rate; the sender's frames are
    // still seen whole in their neighbours. Frames lost otherwise are not.
    uint64_t const lost = s.too_small + s.unreadable;
    if (lost * 5 > s.with_symbol)
        return "many frames are lost though rate and size look right: hold the camera still, "
               "avoid glare, and fill more of the picture with the code";
    return "these settings suit this camera";
}

} // namespace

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
        if (it->first != next_sequence) {
            if (waiting.size() <= reorder_max)
                return;
            break_run(); // a frame never came
        }
        take(it->second);
        next_sequence = it->first + 1;
        waiting.erase(it);
    }
}

void Capture_stats::flush()
{
    for (auto& [seq, report] : waiting) {
        if (seq != next_sequence)
            break_run();
        take(report);
        next_sequence = seq + 1;
    }
    waiting.clear();
}

void Capture_stats::break_run()
{
    run_open = false;
    mixed_since = 0;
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
    bool const read_one = r.outcome == Frame_outcome::read && r.contents.size() == 1;
    if (r.outcome == Frame_outcome::mixed || r.outcome == Frame_outcome::recovered) {
        if (run_open)
            mixed_since++;
        return;
    }
    if (!read_one || r.time_s < 0) {
        break_run();
        return;
    }
    uint64_t const content = r.contents.front();
    if (run_open && r.time_s > run_last_time_s) {
        if (content != run_last_content) {
            // Mixed frames one by one each hold the change between their
            // neighbours; in a row, every camera frame brings a new one.
            changes += mixed_since >= 2 ? static_cast<double>(mixed_since + 1) : 1;
            change_span_s += r.time_s - run_last_time_s;
            content_since_s = r.time_s;
        } else {
            // One frame held up longer than a sender frame lasts is a pause.
            double const until = std::min(r.time_s, content_since_s + max_dwell_s);
            change_span_s += std::max(0.0, until - run_last_time_s);
        }
    } else {
        content_since_s = r.time_s;
    }
    run_open = true;
    run_last_content = content;
    run_last_time_s = r.time_s;
    mixed_since = 0;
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
        it->header_known = true;
    } else if (seen.insert({id, frame->data.index}).second) {
        it->distinct++;
    }
}

Capture_summary Capture_stats::summary(double camera_fps) const
{
    Capture_summary s = totals;
    if (timed_frames > 1 && last_time_s > first_time_s)
        s.analysed_fps = static_cast<double>(timed_frames - 1) / (last_time_s - first_time_s);
    s.camera_fps = camera_fps > 0 ? camera_fps : s.analysed_fps;
    if (change_span_s >= min_rate_span_s)
        s.sender_fps = changes / change_span_s;
    // One change per reported frame is all the reports can show.
    s.sender_at_least = s.analysed_fps > 0 && s.sender_fps >= 0.9 * s.analysed_fps;
    if (!module_px_seen.empty()) {
        std::vector<double> sorted = module_px_seen;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        s.module_px = sorted[sorted.size() / 2];
    }
    s.advice = advice_for(s);
    return s;
}

std::vector<Transfer_count> Capture_stats::transfer_counts() const
{
    return counts;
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
        std::snprintf(text, sizeof text, "%s%.1f frames/s", s.sender_at_least ? "at least " : "",
                      s.sender_at_least ? s.analysed_fps : s.sender_fps);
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
                    percent(s.too_small, s.with_symbol) + " too small, " +
                    percent(s.unreadable, s.with_symbol) + " unreadable");
    lines.push_back("advice: " + s.advice);
    return lines;
}

std::string format_transfer_count(Transfer_count const& c, std::string const& name)
{
    std::string line = "'" + name + "': " + std::to_string(c.distinct) + " distinct data frames";
    if (c.header_known)
        line += " received of " + std::to_string(c.coded) + " coded";
    else
        line += " received, count coded unknown (no header)";
    return line;
}

} // namespace qrbeam::receiver
