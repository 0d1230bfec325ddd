// SPDX-License-Identifier: MIT
// camera_count [--no-recovery] [--trace] [--report] [--dump FILE] RECORDING: which data frames of
// the sender a recording gives back, read by the receiver's own threads (as qrbeam-recv reads it,
// blend recovery included unless --no-recovery). Prints one line of key=value pairs for
// camera_bench.sh:
//   frames=N distinct=D payload=P first=T0 last=T1 recovered=R rebuilt=yes|no
//   fps=F cpu_ms=C
// distinct: (transfer id, frame index) pairs of data frames that pass the
// frame checks, over every transfer; first/last: recording times of the
// camera frames that gave the first and the last new data frame; recovered:
// camera frames read from a mix; rebuilt: the receiver core rebuilt every
// transfer seen and its SHA-256 matched; fps: camera frames read per second of wall
// time; cpu_ms: processor time of all threads per camera frame (the shared
// machine's load does not change it). Counting pairs, not an index range, keeps it right for any
// frame numbering. --trace prints each camera frame's outcome on standard error;
// --report prints the capture report (rates, shares, advice) there. --dump
// writes every camera frame as blend recovery is given it (blend_replay reads
// the file).
#include "capture/capture_stats.h"
#include "format/frame_format.h"
#include "observation_file.h"
#include "receiver/recv_pipeline.h"
#include "receiver/recv_progress.h"
#include "receiver_core/receiver_core.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <utility>

namespace {

double cpu_seconds()
{
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    bool recover = true, trace = false, report = false;
    std::FILE* dump = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string const flag = argv[i];
        if (flag == "--dump" && i + 2 < argc) {
            dump = std::fopen(argv[++i], "wb");
            if (!dump) {
                std::fprintf(stderr, "camera_count: cannot write '%s'\n", argv[i]);
                return 2;
            }
        } else if (flag == "--no-recovery") {
            recover = false;
        } else if (flag == "--trace") {
            trace = true;
        } else if (flag == "--report") {
            report = true;
        } else {
            std::fprintf(stderr, "camera_count: unknown option '%s'\n", argv[i]);
            return 2;
        }
    }
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: camera_count [--no-recovery] [--trace] [--report] [--dump FILE] "
                     "RECORDING\n");
        return 2;
    }
    std::set<std::pair<uint32_t, uint32_t>> seen;
    std::size_t payload_bytes = 0;
    bool new_in_frame = false;
    uint64_t frames = 0, recovered = 0;
    double first_s = -1, last_s = -1;
    qrbeam::receiver::Receiver_core core(qrbeam::receiver::Limits{});
    qrbeam::receiver::Capture_stats capture;
    qrbeam::receiver::Pipeline_hooks hooks;
    hooks.on_payload = [&](std::vector<uint8_t> const& p) {
        core.accept(p.data(), p.size());
        if (report)
            capture.add_payload(p.data(), p.size());
        auto frame = qrbeam::format::parse_frame(p.data(), p.size());
        if (!frame || frame->kind != qrbeam::format::Frame_kind::data)
            return;
        if (seen.insert({frame->data.transfer_id, frame->data.index}).second) {
            payload_bytes = frame->data.payload.size();
            new_in_frame = true;
        }
    };
    hooks.on_frame_report = [&](qrbeam::receiver::Frame_report const& r) {
        ++frames;
        if (report)
            capture.add_report(r);
        recovered += r.outcome == qrbeam::receiver::Frame_outcome::recovered;
        if (trace) {
            static char const* const names[] = {"read",      "recovered",  "mixed", "blurred",
                                                "too small", "unreadable", "none"};
            std::fprintf(stderr, "%6llu %8.3f %-10s lone %.2f spread %.3f %s\n",
                         static_cast<unsigned long long>(r.sequence), r.time_s,
                         names[static_cast<int>(r.outcome)], r.lone_contrast, r.spread,
                         new_in_frame ? "new" : "");
        }
        if (new_in_frame) {
            if (first_s < 0)
                first_s = r.time_s;
            last_s = r.time_s;
            new_in_frame = false;
        }
    };
    bool failed = false;
    hooks.on_input_error = [&](std::string const& e) {
        std::fprintf(stderr, "camera_count: %s\n", e.c_str());
        failed = true;
    };
    hooks.on_tick = [] { return true; };
    if (dump)
        hooks.on_observation = [dump](qrbeam::receiver::Camera_observation const& o) {
            qrbeam::bench::write_observation(dump, o);
        };
    std::atomic<bool> stop{false};
    qrbeam::receiver::Pipeline_counts counts;
    unsigned const cores = std::thread::hardware_concurrency();
    auto const start = std::chrono::steady_clock::now();
    qrbeam::receiver::run_frame_pipeline({{argv[argc - 1], false, false}},
                                         cores < 2   ? 2
                                         : cores > 4 ? 4
                                                     : static_cast<int>(cores),
                                         stop, hooks, counts, recover);
    if (dump && std::fclose(dump) != 0) {
        std::fprintf(stderr, "camera_count: writing the dump failed\n");
        failed = true;
    }
    double const wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto const transfers = core.transfers();
    bool rebuilt = !transfers.empty();
    for (auto const& t : transfers)
        rebuilt = rebuilt && t.complete &&
                  core.rebuild(
                      t.transfer_id, [](uint8_t const*, std::size_t) { return true; }, nullptr);
    std::printf("frames=%llu distinct=%zu payload=%zu first=%.3f last=%.3f recovered=%llu "
                "rebuilt=%s fps=%.1f cpu_ms=%.1f\n",
                static_cast<unsigned long long>(frames), seen.size(), payload_bytes, first_s,
                last_s, static_cast<unsigned long long>(recovered), rebuilt ? "yes" : "no",
                wall_s > 0 ? static_cast<double>(frames) / wall_s : 0.0,
                frames ? cpu_seconds() * 1000 / static_cast<double>(frames) : 0.0);
    if (report) {
        capture.flush();
        auto const summary = capture.summary();
        for (auto const& line : qrbeam::receiver::format_capture_report(summary))
            std::fprintf(stderr, "%s\n", line.c_str());
        std::fprintf(stderr, "advice: %s\n", qrbeam::receiver::advice_text(summary.advice).c_str());
        if (summary.sharp_module_px > 0)
            std::fprintf(stderr, "blur: modules sharp from %.1f px\n", summary.sharp_module_px);
    }
    return failed ? 1 : 0;
}
