// SPDX-License-Identifier: MIT
// What the receiver prints on standard error. On a terminal, a live block of
// one line per transfer (name, frames still needed, percent, frames read and
// decoded per second), redrawn in place a few times a second, with lasting
// lines (errors, files written) printed above it. Elsewhere, plain log lines
// only: no cursor movement, and progress at most every ten seconds. Decides
// nothing about transfers; it prints what it is given.
#pragma once

#include "capture/capture_stats.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qrbeam::receiver {

// One transfer as the user sees it.
struct Transfer_view
{
    uint32_t transfer_id = 0;
    std::string name;           // safe to print (controls replaced); empty before a header
    uint64_t file_bytes = 0;    // announced size of the file itself, when name is known
    uint32_t frames_seen = 0;   // distinct data frames received
    uint32_t frames_needed = 0; // further frames that could complete it
    bool header_known = false;
    bool hash_known = false; // a header with the file's SHA-256 has been seen
    bool complete = false;   // written, or complete and being written
};

// "report.pdf  48213 bytes  12 frames to go  71%  read 29.8/s  decoded 14.9/s"; the
// size is the file's own, however it is sent.
std::string format_progress_line(Transfer_view const& t, double read_per_s, double decoded_per_s);

// The advice of the capture report in qrbeam-recv's words, one sentence:
// "send faster: -s 30 (the camera's rate)".
std::string advice_text(Capture_advice const& a);

// The closing lines about the capture: the capture report (camera and
// sender rates, pixels per module, frames lost and why, advice), then per
// transfer named by a header the distinct data frames received of those
// coded, and one line summing the transfers without a header.
std::vector<std::string> capture_report_lines(Capture_stats const& capture,
                                              std::vector<Transfer_view> const& transfers);

// Main thread only.
class Progress_printer {
  public:
    // `live`: draw the redrawn block (stderr is a terminal). `quiet`: only
    // lasting lines marked important.
    Progress_printer(std::FILE* out, bool live, bool quiet);

    // A line that stays. Unimportant lines are dropped when quiet.
    void print_line(std::string const& line, bool important);

    // Shows the transfers' progress; `now_s` is a monotonic clock in seconds.
    // Redraws at most every 200 ms (live) or prints every 10 s (plain) unless
    // `force`.
    void show_progress(std::vector<Transfer_view> const& transfers, uint64_t frames_read,
                       uint64_t frames_decoded, double now_s, bool force = false);

    // Removes the live block; lasting lines printed after it stay in order.
    void clear_live();

    // Frames per second over the last few seconds, as last shown.
    double read_per_s() const { return read_rate; }
    double decoded_per_s() const { return decoded_rate; }

  private:
    void update_rates(uint64_t frames_read, uint64_t frames_decoded, double now_s);
    void draw_block();

    std::FILE* out;
    bool live;
    bool quiet;
    std::vector<std::string> block; // live lines on screen, bottom of the output
    double last_shown_s = 0;        // when progress was last shown
    double sample_s = -1;           // start of the current rate window
    uint64_t sample_read = 0;       // frames_read at sample_s
    uint64_t sample_decoded = 0;    // frames_decoded at sample_s
    double read_rate = 0;
    double decoded_rate = 0;
};

} // namespace qrbeam::receiver
