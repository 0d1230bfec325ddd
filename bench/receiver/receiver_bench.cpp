// SPDX-License-Identifier: MIT
// Receiver_core core throughput: file bytes rebuilt per second from decoded frame
// payloads, by frame size and share of frames lost (lost data frames make
// the receiver decode), header included, rebuild and SHA-256 check included.
#include "coded_frames.h"
#include "format/frame_format.h"
#include "receiver_core/receiver_core.h"

#include <benchmark/benchmark.h>
#include <random>

using namespace qrbeam;

namespace {

struct Frames
{
    std::vector<std::vector<uint8_t>> all; // header first, then the coded frames
    uint32_t id = 0x1234;
    size_t file_bytes = 0;
};

Frames make_frames(size_t file_bytes, uint32_t frame_bytes, double lost_share)
{
    std::mt19937 rng(1);
    std::vector<uint8_t> file(file_bytes);
    for (auto& b : file)
        b = uint8_t(rng());
    Frames out;
    out.file_bytes = file_bytes;
    format::Header h;
    h.transfer_id = out.id;
    h.layout = *format::plan_layout(file_bytes, frame_bytes, 0.5,
                                    format::default_block_budget_bytes, nullptr);
    out.all = bench::coded_frames(h, file, lost_share, rng);
    return out;
}

} // namespace

// Args: frame bytes, percent of frames lost.
static void BM_ReceiveAndRebuild(benchmark::State& state)
{
    Frames frames = make_frames(4u << 20, uint32_t(state.range(0)), state.range(1) / 100.0);
    for (auto _ : state) {
        receiver::Receiver_core r(receiver::Limits{});
        for (auto const& f : frames.all)
            r.accept(f.data(), f.size());
        size_t out = 0;
        bool ok = r.rebuild(
            frames.id,
            [&](uint8_t const*, size_t n) {
                out += n;
                return true;
            },
            nullptr);
        if (!ok || out != frames.file_bytes)
            state.SkipWithError("rebuild failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * frames.file_bytes));
    state.counters["frames"] = double(frames.all.size());
}
BENCHMARK(BM_ReceiveAndRebuild)
    ->ArgNames({"frame_bytes", "lost_pct"})
    ->ArgsProduct({{95, 585, 1205}, {0, 30}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
