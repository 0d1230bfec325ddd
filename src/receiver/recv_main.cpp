// SPDX-License-Identifier: MIT
// qrbeam-recv: rebuilds files from pictures or video of the sender's frames.
// The entry parses the command line, checks the output directory, and runs
// the pipeline with File_receiver on this (the main) thread. Ctrl-C or
// SIGTERM stops reading cleanly: files already written stay, nothing
// half-written is left, and the final lines still come; a second Ctrl-C
// kills at once.
#include "capture_stats.h"
#include "recv_camera_stop.h"
#include "recv_files.h"
#include "recv_input.h"
#include "recv_options.h"
#include "recv_output.h"
#include "recv_pipeline.h"
#include "recv_progress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void on_stop_signal(int)
{
    stop_requested.store(true);
}

void install_stop_handlers()
{
    struct sigaction sa
    {
    };
    sa.sa_handler = on_stop_signal;
    sa.sa_flags = SA_RESETHAND; // the second signal takes its default action
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int decoder_thread_count()
{
    unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores == 0 ? 2u : cores, 1u, 4u));
}

} // namespace

int main(int argc, char** argv)
{
    qrbeam::receiver::Parse_result parsed = qrbeam::receiver::parse_recv_options(argc, argv);
    switch (parsed.outcome) {
    case qrbeam::receiver::Parse_outcome::show_help:
        std::fputs(qrbeam::receiver::recv_help_text().c_str(), stdout);
        return 0;
    case qrbeam::receiver::Parse_outcome::show_version:
        std::printf("qrbeam-recv %s\n", QRBEAM_VERSION);
        return 0;
    case qrbeam::receiver::Parse_outcome::usage_error:
        std::fprintf(stderr, "qrbeam-recv: %s\nTry 'qrbeam-recv --help'.\n",
                     parsed.message.c_str());
        return 2;
    case qrbeam::receiver::Parse_outcome::run:
        break;
    }
    qrbeam::receiver::Recv_options const& options = parsed.options;
    std::string why;
    if (!qrbeam::receiver::is_writable_directory(options.output_dir, why)) {
        std::fprintf(stderr, "qrbeam-recv: %s\n", why.c_str());
        return 2;
    }

    auto const start = std::chrono::steady_clock::now();
    qrbeam::receiver::Progress_printer printer(stderr, isatty(STDERR_FILENO) == 1, options.quiet);
    std::vector<std::string> errors;
    auto inputs = qrbeam::receiver::expand_inputs(options.inputs, errors);
    for (auto const& e : errors)
        printer.print_line(e, true);

    install_stop_handlers();
    qrbeam::receiver::File_receiver receiver(options, printer);
    qrbeam::receiver::Pipeline_counts counts;
    qrbeam::receiver::Camera_stop_policy camera_stop;
    qrbeam::receiver::Capture_stats capture;
    qrbeam::receiver::Pipeline_hooks hooks;
    hooks.on_payload = [&](std::vector<uint8_t> const& p) {
        receiver.take_payload(p.data(), p.size());
        capture.add_payload(p.data(), p.size());
    };
    hooks.on_frame_report = [&](qrbeam::receiver::Frame_report const& r) { capture.add_report(r); };
    hooks.on_input_error = [&](std::string const& e) { printer.print_line(e, true); };
    hooks.on_tick = [&] {
        double now_s = seconds_since(start);
        printer.show_progress(receiver.views(), counts.frames_read, counts.frames_decoded, now_s);
        return camera_stop.should_keep_reading({now_s, counts.reading_live,
                                                receiver.is_everything_written(),
                                                receiver.transfers_seen()});
    };
    qrbeam::receiver::run_frame_pipeline(inputs, decoder_thread_count(), stop_requested, hooks,
                                         counts);

    double elapsed_s = seconds_since(start);
    printer.clear_live();
    if (stop_requested.load())
        printer.print_line("stopped", false);
    int status = receiver.finish();
    auto c = receiver.counters();
    uint64_t read = counts.frames_read, decoded = counts.frames_decoded;
    char summary[200];
    std::snprintf(summary, sizeof summary,
                  "%llu frames read, %llu with a QR code (%.1f%%), %llu not ours or damaged, in "
                  "%.1f s (%.1f frames/s)",
                  static_cast<unsigned long long>(read), static_cast<unsigned long long>(decoded),
                  read ? 100.0 * static_cast<double>(decoded) / static_cast<double>(read) : 0.0,
                  static_cast<unsigned long long>(c.malformed), elapsed_s,
                  elapsed_s > 0 ? static_cast<double>(read) / elapsed_s : 0.0);
    printer.print_line(summary, false);
    capture.flush();
    for (auto const& line : qrbeam::receiver::capture_report_lines(capture, receiver.views()))
        printer.print_line(line, false);
    return status;
}
