// SPDX-License-Identifier: MIT
// Progress on standard error. The live block is erased with "cursor up" and
// "erase to end of screen" before anything else is printed, then redrawn, so
// lasting lines scroll above it; lines are cut to 79 columns so none wraps.
#include "receiver/recv_progress.h"

#include <algorithm>
#include <cinttypes>

namespace qrbeam::receiver {

namespace {

// Builds one-line texts from transfer counts, rates and capture advice, and prints progress as a
// redrawn block or as plain lines. show_progress is the main path: update_rates refreshes the two
// rates, format_progress_line makes a line per transfer, then clear_live erases the old block and
// draw_block prints the new one. `block` mirrors the live lines on screen, so whatever else writes
// to the same stream must call clear_live first or the cursor count is wrong. The formatting
// functions keep no state.
constexpr double live_redraw_s = 0.2;
constexpr double plain_interval_s = 10.0;
constexpr double rate_window_s = 2.0;
constexpr std::size_t live_columns = 79;

std::string shown_name(Transfer_view const& t)
{
    // A known header with an empty name also falls through to the id, so 0x2a shows as "transfer
    // 0000002a".
    if (t.header_known && !t.name.empty())
        return t.name;
    char buf[48];
    std::snprintf(buf, sizeof buf, "transfer %08" PRIx32, t.transfer_id);
    return buf;
}

// Cuts a line to `columns` characters, counting UTF-8 lead bytes only.
std::string cut_to_columns(std::string const& s, std::size_t columns)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Continuation bytes (10xxxxxx) are not counted, so the cut falls just before a lead byte
        // and never splits a character. With 2 columns, "aéb" stops at the third lead byte, offset
        // 3, and gives "aé".
        if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80 && ++count > columns)
            return s.substr(0, i);
    }
    return s;
}

// The sentence for a send_more advice: larger frames, a faster sender, or both.
std::string send_more_text(Capture_advice const& a)
{
    char text[120];
    // A field that is 0 has no value to suggest and is left out of the sentence.
    if (a.frame_bytes > 0 && a.sender_fps > 0)
        std::snprintf(text, sizeof text, "send larger frames, faster: -q %d -s %d", a.frame_bytes,
                      a.sender_fps);
    else if (a.frame_bytes > 0)
        std::snprintf(text, sizeof text, "send larger frames: -q %d", a.frame_bytes);
    else
        std::snprintf(text, sizeof text, "send faster: -s %d (the camera's rate)", a.sender_fps);
    return text;
}

} // namespace

std::string advice_text(Capture_advice const& a)
{
    char text[200];
    switch (a.kind) {
    case Advice_kind::no_code:
        return "no QR code was found; point the camera at the sender's window";
    case Advice_kind::too_small:
        if (a.frame_bytes == 0)
            return "most codes are too small to read: move closer, zoom in, or send smaller "
                   "frames (a smaller -q)";
        std::snprintf(text, sizeof text,
                      "modules are %.1f pixels, too few to read: move closer, zoom in, or send "
                      "smaller frames (-q %d)",
                      a.module_px, a.frame_bytes);
        return text;
    case Advice_kind::some_too_small:
        // `share` is a fraction, so 0.25 prints as "25%".
        std::snprintf(text, sizeof text,
                      "%.0f%% of the codes are too small to read: move closer or zoom in",
                      100 * a.share);
        return text;
    case Advice_kind::sender_too_fast:
        std::snprintf(text, sizeof text,
                      "the sender is faster than the camera: send at -s %d (the camera's rate)",
                      a.sender_fps);
        return text;
    case Advice_kind::mostly_mixed:
        std::snprintf(text, sizeof text, "most frames mix two sender frames: send slower, at -s %d",
                      a.sender_fps);
        return text;
    case Advice_kind::blurred:
        if (a.frame_bytes == 0) {
            std::snprintf(text, sizeof text,
                          "%.0f%% of the codes are blurred or noisy: hold the camera steady and "
                          "let it focus",
                          100 * a.share);
            return text;
        }
        std::snprintf(text, sizeof text,
                      "%.0f%% of the codes are blurred or noisy at %.1f pixels per module: move "
                      "closer, or send larger modules (-q %d)",
                      100 * a.share, a.module_px, a.frame_bytes);
        return text;
    case Advice_kind::frames_lost:
        return "many frames are lost though rate and size look right: hold the camera still, "
               "avoid glare, and fill more of the picture with the code";
    case Advice_kind::send_more:
        return send_more_text(a);
    case Advice_kind::settings_suit:
        // Without a camera rate there is no faster setting to name. Otherwise one number fills
        // both places, since the sender is to match the camera.
        if (a.camera_fps == 0)
            return "these settings suit this camera";
        std::snprintf(text, sizeof text,
                      "these settings suit this camera; filming at %d fps with -s %d would be "
                      "faster",
                      a.camera_fps, a.camera_fps);
        return text;
    }
    // Reached only by a value outside the cases above. With no default label, a compiler that
    // checks switches can warn when a new kind is not handled.
    return "";
}

std::string format_progress_line(Transfer_view const& t, double read_per_s, double decoded_per_s)
{
    char tail[160];
    // The order of the tests matters: a complete transfer reads 100% whatever its other fields
    // say, and the last branch may count on a known header.
    if (t.complete) {
        std::snprintf(tail, sizeof tail, "complete  100%%  read %.1f/s  decoded %.1f/s", read_per_s,
                      decoded_per_s);
    } else if (t.header_known && !t.hash_known && t.frames_needed == 0) {
        // No more data frames are needed here, but no header has brought the hash, so a percentage
        // would mislead.
        std::snprintf(tail, sizeof tail,
                      "waiting for a header with the SHA-256  read %.1f/s  decoded %.1f/s",
                      read_per_s, decoded_per_s);
    } else if (!t.header_known) {
        std::snprintf(tail, sizeof tail,
                      "%" PRIu32 " frames, waiting for a header  read %.1f/s  decoded %.1f/s",
                      t.frames_seen, read_per_s, decoded_per_s);
    } else {
        // Summed in 64 bits, as two 32-bit counts could overflow. With 30 frames seen and 12
        // needed, 3000 / 42 gives 71%. The zero test guards the division when nothing is seen or
        // needed.
        uint64_t want = uint64_t(t.frames_seen) + t.frames_needed;
        int percent = want == 0 ? 0 : static_cast<int>(100 * uint64_t(t.frames_seen) / want);
        std::snprintf(tail, sizeof tail,
                      "%" PRIu32 " frames to go  %d%%  read %.1f/s  decoded %.1f/s",
                      t.frames_needed, std::min(percent, 99), read_per_s, decoded_per_s);
    }
    std::string size;
    if (t.header_known)
        size = "  " + std::to_string(t.file_bytes) + " bytes";
    return shown_name(t) + size + "  " + tail;
}

std::vector<std::string> capture_report_lines(Capture_stats const& capture,
                                              std::vector<Transfer_view> const& transfers)
{
    Capture_summary const summary = capture.summary();
    std::vector<std::string> lines = format_capture_report(summary);
    lines.push_back("advice: " + advice_text(summary.advice));
    uint64_t unnamed = 0, unnamed_frames = 0;
    for (auto const& count : capture.transfer_counts()) {
        if (!count.header_known) {
            unnamed++;
            unnamed_frames += count.distinct;
            continue;
        }
        auto it = std::find_if(transfers.begin(), transfers.end(), [&](Transfer_view const& t) {
            return t.transfer_id == count.transfer_id;
        });
        // The capture may have counted a transfer that is not in the list; a view holding only the
        // id makes shown_name fall back to the hex form.
        Transfer_view shown;
        shown.transfer_id = count.transfer_id;
        lines.push_back(
            format_transfer_count(count, shown_name(it != transfers.end() ? *it : shown)));
    }
    // Ids no header named are no file the user can tell: stray frames, or a
    // file whose header the camera missed. One line sums them.
    if (unnamed > 0)
        lines.push_back(std::to_string(unnamed_frames) + " distinct data frames of " +
                        std::to_string(unnamed) + " transfer" + (unnamed == 1 ? "" : "s") +
                        " without a header");
    return lines;
}

Progress_printer::Progress_printer(std::FILE* out_, bool live_, bool quiet_)
    : out(out_), live(live_), quiet(quiet_)
{}

void Progress_printer::clear_live()
{
    // An empty block must stop here: terminals take a cursor-up count of 0 as 1, which would erase
    // the lasting line above.
    if (!live || block.empty())
        return;
    // The cursor rests on the line below the block, so going up by the number of lines reaches its
    // first one: three lines give "\033[3A". This holds only while no line wraps.
    std::fprintf(out, "\r\033[%zuA\033[J", block.size());
    block.clear();
    std::fflush(out);
}

// Erases nothing itself, so callers run clear_live first. The newline after each line is what puts
// the cursor where clear_live expects it.
void Progress_printer::draw_block()
{
    for (auto const& line : block)
        std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
}

void Progress_printer::print_line(std::string const& line, bool important)
{
    if (quiet && !important)
        return;
    std::vector<std::string> kept;
    // Copied before clear_live empties `block`, so the same lines can be drawn again below the new
    // one.
    if (live)
        kept = block;
    clear_live();
    std::fprintf(out, "%s\n", line.c_str());
    if (live) {
        block = std::move(kept);
        draw_block();
    } else {
        std::fflush(out);
    }
}

void Progress_printer::update_rates(uint64_t frames_read, uint64_t frames_decoded, double now_s)
{
    // The first call only sets the start of the window; both rates stay 0 until a later call has a
    // span to divide by.
    if (sample_s < 0) {
        sample_s = now_s;
        sample_read = frames_read;
        sample_decoded = frames_decoded;
        return;
    }
    double span = now_s - sample_s;
    // Too short a span gives jumpy rates, so the previous ones stand. This also keeps the division
    // away from zero.
    if (span < 0.5)
        return;
    read_rate = static_cast<double>(frames_read - sample_read) / span;
    decoded_rate = static_cast<double>(frames_decoded - sample_decoded) / span;
    // The window restarts only after the rates are taken from it. Started at 10.0, it gives
    // nothing new at 10.4, a rate over 0.6 s at 10.6, and at 12.0 a rate over 2 s before starting
    // afresh.
    if (span >= rate_window_s) {
        sample_s = now_s;
        sample_read = frames_read;
        sample_decoded = frames_decoded;
    }
}

void Progress_printer::show_progress(std::vector<Transfer_view> const& transfers,
                                     uint64_t frames_read, uint64_t frames_decoded, double now_s,
                                     bool force)
{
    // Comes before the early returns so that read_per_s and decoded_per_s stay current when quiet
    // or between redraws.
    update_rates(frames_read, frames_decoded, now_s);
    if (quiet)
        return;
    double interval = live ? live_redraw_s : plain_interval_s;
    // `force` overrides the interval only; quiet has already returned.
    if (!force && now_s - last_shown_s < interval)
        return;
    last_shown_s = now_s;
    std::vector<std::string> lines;
    for (auto const& t : transfers)
        if (live || !t.complete)
            lines.push_back(format_progress_line(t, read_rate, decoded_rate));
    if (lines.empty() && !transfers.empty())
        return; // plain output: every transfer is done and said so
    // Only an empty transfer list gets this far without lines.
    if (lines.empty()) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "no transfer yet  read %.1f/s  decoded %.1f/s", read_rate,
                      decoded_rate);
        lines.push_back(buf);
    }
    if (!live) {
        for (auto const& line : lines)
            std::fprintf(out, "%s\n", line.c_str());
        std::fflush(out);
        return;
    }
    // Must run before `block` is replaced, since it needs the number of lines now on screen.
    clear_live();
    for (auto& line : lines)
        line = cut_to_columns(line, live_columns);
    block = std::move(lines);
    draw_block();
}

} // namespace qrbeam::receiver
