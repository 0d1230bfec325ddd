// SPDX-License-Identifier: MIT
// CPU cost of the frame library's per-frame work: QR rendering by capacity
// and error-correction level (fixed mask, and for comparison the encoder's
// own choice among all eight masks), erasure coding of a group, and the
// frame bytes of a data frame.
#include "erasure/erasure_code.h"
#include "format/frame_format.h"
#include "format/qr_render.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <random>

using namespace qrbeam;

static std::vector<uint8_t> random_frame(size_t size)
{
    std::mt19937 rng(1);
    std::vector<uint8_t> out(size);
    for (auto& b : out)
        b = uint8_t(rng());
    return out;
}

// Args: capacity, level (0 L .. 3 H), mask (-1: score all eight).
static void BM_RenderFrame(benchmark::State& state)
{
    format::Qr_renderer renderer;
    size_t capacity = size_t(state.range(0));
    if (!renderer.configure(capacity, format::Qr_level(state.range(1)), int(state.range(2)))) {
        state.SkipWithError("no version holds the capacity");
        return;
    }
    std::vector<uint8_t> frame = random_frame(capacity), image;
    for (auto _ : state) {
        renderer.render(frame.data(), frame.size(), image);
        benchmark::DoNotOptimize(image.data());
    }
    state.counters["version"] = renderer.version();
    state.counters["side_px"] = renderer.side_px();
}
BENCHMARK(BM_RenderFrame)
    ->ArgNames({"capacity", "level", "mask"})
    ->ArgsProduct({{95, 585, 1205}, {0, 1, 2, 3}, {0}})
    ->Args({1205, 0, -1})
    ->Unit(benchmark::kMicrosecond);

// Coding a pass of an 8 MiB file (one block) from bytes in memory, by error
// fraction: the block's coefficients and every chunk of the pass.
static void BM_EncodePass(benchmark::State& state)
{
    double e = double(state.range(0)) / 100;
    auto layout =
        *format::plan_layout(8u << 20, 1205, e, format::default_block_budget_bytes, nullptr);
    std::vector<uint8_t> file = random_frame(8u << 20), out;
    erasure::File_reader read = [&](uint64_t offset, size_t bytes, uint8_t* dst) {
        std::memcpy(dst, file.data() + offset, bytes);
        return true;
    };
    for (auto _ : state) {
        auto encoder = erasure::make_encoder(layout);
        for (uint32_t c = 0; c < encoder->chunk_count(); c++)
            encoder->encode_chunk(c, read, out);
    }
    state.counters["frames"] = double(layout.coded_frames);
    state.SetItemsProcessed(int64_t(state.iterations() * layout.coded_frames));
}
BENCHMARK(BM_EncodePass)->Arg(20)->Arg(50)->Arg(80)->Unit(benchmark::kMillisecond);

static void BM_DataFrameBytes(benchmark::State& state)
{
    std::vector<uint8_t> payload = random_frame(1192), out;
    uint32_t index = 0;
    for (auto _ : state) {
        format::build_data_frame(7, index++, payload.data(), payload.size(), out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DataFrameBytes);

BENCHMARK_MAIN();
