// SPDX-License-Identifier: MIT
// qrbeam-recv: rebuilds files from pictures or video of the sender's frames.
// The entry parses the command line, checks the output directory, and runs
// the pipeline with File_receiver on this (the main) thread, which hands
// the erasure code's block decodes to its own thread. Ctrl-C or
// SIGTERM stops reading cleanly: files already written stay, nothing
// half-written is left, and the final lines still come; a second Ctrl-C
// ends it at once, removing the file it was writing.
#include "capture/capture_stats.h"
#include "receiver/recv_camera_stop.h"
#include "receiver/recv_files.h"
#include "receiver/recv_input.h"
#include "receiver/recv_options.h"
#include "receiver/recv_output.h"
#include "receiver/recv_pipeline.h"
#include "receiver/recv_progress.h"
#include "receiver/recv_signals.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <unistd.h>

namespace qrbeam::receiver {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int usage_error_status = 2;

// Set by the first Ctrl-C or SIGTERM (recv_signals.h).
std::atomic<bool> stop_requested{false};

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int decoder_thread_count()
{
    unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores == 0 ? 2u : cores, 1u, 4u));
}

// Prints what --help, --version or a usage error asks for and returns the
// exit status; nothing when the command line asks for a run.
std::optional<int> answer_without_running(Parse_result const& parsed)
{
    switch (parsed.outcome) {
    case Parse_outcome::show_help:
        std::fputs(recv_help_text().c_str(), stdout);
        return 0;
    case Parse_outcome::show_version:
        std::printf("qrbeam-recv %s\n", QRBEAM_VERSION);
        return 0;
    case Parse_outcome::usage_error:
        std::fprintf(stderr, "qrbeam-recv: %s\nTry 'qrbeam-recv --help'.\n",
                     parsed.message.c_str());
        return usage_error_status;
    case Parse_outcome::run:
        break;
    }
    return std::nullopt;
}

// False, after saying why, when the output directory cannot take files.
bool is_output_dir_usable(std::string const& dir)
{
    std::string why;
    if (!is_writable_directory(dir, why)) {
        std::fprintf(stderr, "qrbeam-recv: %s\n", why.c_str());
        return false;
    }
    return true;
}

// The inputs to read; a line for each one left out.
std::vector<Input_source> expand_inputs_saying_why(std::vector<std::string> const& paths,
                                                   Progress_printer& printer)
{
    std::vector<std::string> errors;
    std::vector<Input_source> inputs = expand_inputs(paths, errors);
    for (auto const& e : errors) {
        printer.print_line(e, true);
    }
    return inputs;
}

// What the pipeline's hooks feed during one run. Main thread only.
struct Receive_run
{
    Receive_run(Recv_options const& options, Progress_printer& printer_, Clock::time_point start_)
        : start(start_), printer(printer_), receiver(options, printer_)
    {}

    Clock::time_point const start; // when reading began
    Progress_printer& printer;
    File_receiver receiver;
    Capture_stats capture;
    Pipeline_counts counts; // also written by the pipeline's threads
    Camera_stop_policy camera_stop;
};

// Payloads to the files and the capture report, errors and progress to the
// printer; a camera ends when camera_stop says so.
Pipeline_hooks hooks_for(Receive_run& run)
{
    Pipeline_hooks hooks;
    hooks.on_payload = [&run](std::vector<uint8_t> const& p) {
        if (run.receiver.take_payload(p.data(), p.size()))
            run.capture.add_payload(p.data(), p.size());
    };
    hooks.on_frame_report = [&run](Frame_report const& r) { run.capture.add_report(r); };
    hooks.on_input_error = [&run](std::string const& e) { run.printer.print_line(e, true); };
    hooks.on_tick = [&run] {
        run.receiver.collect_decodes();
        double const now_s = seconds_since(run.start);
        run.printer.show_progress(run.receiver.views(), run.counts.frames_read,
                                  run.counts.frames_decoded, now_s);
        return run.camera_stop.should_keep_reading({now_s, run.counts.reading_live,
                                                    run.receiver.is_everything_written(),
                                                    run.receiver.transfers_seen()});
    };
    return hooks;
}

// "76 frames read, 76 with a QR code (100.0%), 0 not ours or damaged, in 1.2 s (63.3 frames/s)"
std::string summary_line(uint64_t read, uint64_t decoded, Counters const& c, double elapsed_s)
{
    char summary[200];
    std::snprintf(summary, sizeof summary,
                  "%llu frames read, %llu with a QR code (%.1f%%), %llu not ours or damaged, in "
                  "%.1f s (%.1f frames/s)",
                  static_cast<unsigned long long>(read), static_cast<unsigned long long>(decoded),
                  read ? 100.0 * static_cast<double>(decoded) / static_cast<double>(read) : 0.0,
                  static_cast<unsigned long long>(c.malformed), elapsed_s,
                  elapsed_s > 0 ? static_cast<double>(read) / elapsed_s : 0.0);
    return summary;
}

// After the pipeline: the decodes still out (after a signal, only the one in
// hand), "stopped" after a signal, each file's final line, the summary and
// the capture report. Returns the exit status.
int finish_run(Receive_run& run)
{
    run.receiver.finish_decodes(stop_requested);
    double const elapsed_s = seconds_since(run.start);
    run.printer.clear_live();
    if (stop_requested.load()) {
        run.printer.print_line("stopped", false);
    }
    int const status = run.receiver.finish();
    run.printer.print_line(summary_line(run.counts.frames_read, run.counts.frames_decoded,
                                        run.receiver.counters(), elapsed_s),
                           false);
    run.capture.flush();
    for (auto const& line : capture_report_lines(run.capture, run.receiver.views())) {
        run.printer.print_line(line, false);
    }
    return status;
}

// Reads every input to files in the output directory; returns the exit status.
int receive(Recv_options const& options)
{
    Clock::time_point const start = Clock::now();
    Progress_printer printer(stderr, isatty(STDERR_FILENO) == 1, options.quiet);
    std::vector<Input_source> const inputs = expand_inputs_saying_why(options.inputs, printer);
    install_stop_handlers(stop_requested);
    Receive_run run(options, printer, start);
    run_frame_pipeline(inputs, decoder_thread_count(), stop_requested, hooks_for(run), run.counts);
    return finish_run(run);
}

} // namespace
} // namespace qrbeam::receiver

int main(int argc, char** argv)
{
    namespace recv = qrbeam::receiver;
    recv::Parse_result const parsed = recv::parse_recv_options(argc, argv);
    if (std::optional<int> status = recv::answer_without_running(parsed)) {
        return *status;
    }
    if (!recv::is_output_dir_usable(parsed.options.output_dir)) {
        return recv::usage_error_status;
    }
    return recv::receive(parsed.options);
}
