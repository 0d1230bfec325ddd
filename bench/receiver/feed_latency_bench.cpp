// SPDX-License-Identifier: MIT
// How long one frame's feed can hold up the frame path: a transfer whose
// block has 16,384 data frames (one sender pass, a fifth of the frames lost
// at random, so parity points must be used) fed frame by frame to the
// receiver core, the block decoded in the accept() call that completes it
// (Block_decoding::in_accept) or as a job on qrbeam-recv's decode thread
// (as_jobs: the feed is accept() plus handing the jobs out, and giving back
// a finished one is timed as a feed of its own). Prints a Markdown table.
// With --write FILE it also writes the frames (each a 32-bit little-endian
// length, then the bytes) for bench/web/feed_latency.mjs.
//
// Usage: feed_latency_bench [--write FILE]
#include "coded_frames.h"
#include "erasure/erasure_code.h"
#include "format/frame_format.h"
#include "receiver/recv_decode_thread.h"
#include "receiver_core/receiver_core.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace qrbeam;

namespace {

using Clock = std::chrono::steady_clock;
using Frame = std::vector<uint8_t>;

constexpr uint32_t block_frames = 16384;
constexpr uint32_t frame_bytes = 1205;

double ms_since(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The header, then a pass's coded frames in send order, a fifth lost.
std::vector<Frame> make_frames(uint32_t& data_frames)
{
    std::mt19937 rng(1);
    format::Header h;
    h.transfer_id = 0x51ab;
    uint64_t payload = 0;
    {
        auto probe = format::plan_layout(1 << 20, frame_bytes, 0.5,
                                         format::default_block_budget_bytes, nullptr);
        payload = probe->payload_bytes();
    }
    std::vector<uint8_t> file(block_frames * payload);
    for (auto& b : file)
        b = uint8_t(rng());
    h.layout = *format::plan_layout(file.size(), frame_bytes, 0.5, uint64_t(1) << 30, nullptr);
    data_frames = h.layout.block_data_frames;
    return bench::coded_frames(h, file, 0.2, rng);
}

struct Result
{
    std::vector<double> feed_ms; // every feed call
    size_t finish_at = SIZE_MAX; // which feed gave a job back, if any
    double handoff_ms = 0;       // taking the job out and queueing it, in its feed
    double job_ms = 0;           // the decode, wherever it ran
    bool complete = false;
};

Result feed_in_accept(std::vector<Frame> const& frames)
{
    Result r;
    receiver::Receiver_core core(receiver::Limits{});
    for (Frame const& f : frames) {
        auto start = Clock::now();
        core.accept(f.data(), f.size());
        r.feed_ms.push_back(ms_since(start));
    }
    r.job_ms = *std::max_element(r.feed_ms.begin(), r.feed_ms.end());
    r.complete = core.transfers().at(0).complete;
    return r;
}

Result feed_as_jobs(std::vector<Frame> const& frames)
{
    Result r;
    receiver::Receiver_core core(receiver::Limits{}, receiver::Block_decoding::as_jobs);
    Clock::time_point job_start;
    receiver::Decode_thread thread([&](erasure::Decode_job& job) {
        auto start = Clock::now();
        bool ok = erasure::run_decode_job(job);
        r.job_ms = ms_since(start);
        return ok;
    });
    auto collect = [&] {
        for (auto& job : thread.take_finished()) {
            auto start = Clock::now();
            core.finish_decode_job(std::move(job));
            r.finish_at = r.feed_ms.size();
            r.feed_ms.push_back(ms_since(start));
        }
    };
    for (Frame const& f : frames) {
        auto start = Clock::now();
        core.accept(f.data(), f.size());
        auto handoff = Clock::now();
        bool handed = false;
        while (auto job = core.take_decode_job()) {
            thread.submit(std::move(*job));
            handed = true;
        }
        r.feed_ms.push_back(ms_since(start));
        if (handed)
            r.handoff_ms = ms_since(handoff);
        collect();
    }
    while (thread.outstanding() > 0) {
        thread.wait_for_finished(std::chrono::milliseconds(100));
        collect();
    }
    r.complete = core.transfers().at(0).complete;
    return r;
}

void print_row(char const* mode, Result r)
{
    std::vector<double> sorted = r.feed_ms;
    std::sort(sorted.begin(), sorted.end());
    auto longest = size_t(std::max_element(r.feed_ms.begin(), r.feed_ms.end()) - r.feed_ms.begin());
    std::printf("| %s | %zu | %.1f (feed %zu) | %.2f | %.0f | %.2f | %.2f | %.0f | %s |\n", mode,
                sorted.size(), sorted.back(), longest, sorted[sorted.size() - 2],
                sorted[sorted.size() * 999 / 1000] * 1e3, sorted[sorted.size() / 2] * 1e3,
                r.finish_at < r.feed_ms.size() ? r.feed_ms[r.finish_at] : 0.0, r.job_ms,
                r.complete ? "yes" : "NO");
}

bool write_frames(std::string const& path, std::vector<Frame> const& frames)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    for (Frame const& f : frames) {
        uint8_t size[4] = {uint8_t(f.size()), uint8_t(f.size() >> 8), uint8_t(f.size() >> 16),
                           uint8_t(f.size() >> 24)};
        std::fwrite(size, 1, 4, out);
        std::fwrite(f.data(), 1, f.size(), out);
    }
    return std::fclose(out) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    uint32_t data_frames = 0;
    std::vector<Frame> frames = make_frames(data_frames);
    if (argc == 3 && std::string(argv[1]) == "--write" && !write_frames(argv[2], frames)) {
        std::fprintf(stderr, "cannot write '%s'\n", argv[2]);
        return 1;
    }
    std::printf("block of %u data frames, %zu frames fed (a fifth lost)\n\n", data_frames,
                frames.size() - 1);
    std::printf("| decoded | feeds | longest feed ms | next longest ms | 99.9th pct us | "
                "median us | giving the job back ms | decode ms | complete |\n"
                "|---|---|---|---|---|---|---|---|---|\n");
    print_row("in accept()", feed_in_accept(frames));
    Result jobs = feed_as_jobs(frames);
    print_row("as a job, decode thread", jobs);
    std::printf("\ntaking the job out and queueing it: %.2f ms\n", jobs.handoff_ms);
    return 0;
}
