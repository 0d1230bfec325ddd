// SPDX-License-Identifier: MIT
// Receiver_core core throughput: file bytes rebuilt per second from decoded frame
// payloads, by frame size and share of frames lost (lost data frames make
// the receiver decode), header included, rebuild and SHA-256 check included.
#include "erasure/erasure_code.h"
#include "format/frame_format.h"
#include "receiver_core/receiver_core.h"

#include <benchmark/benchmark.h>
#include <cstring>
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
    h.hash_known = true;
    h.sha256 = format::sha256_of(file.data(), file.size());
    h.name = "bench.bin";
    out.all.push_back(format::build_header_frame(h));
    auto encoder = erasure::make_encoder(h.layout);
    erasure::File_reader read = [&](uint64_t offset, size_t bytes, uint8_t* dst) {
        std::memcpy(dst, file.data() + offset, bytes);
        return true;
    };
    std::bernoulli_distribution lost(lost_share);
    uint32_t payload = h.layout.payload_bytes();
    for (uint32_t c = 0; c < encoder->chunk_count(); c++) {
        std::vector<uint8_t> chunk;
        encoder->encode_chunk(c, read, chunk);
        uint32_t first = encoder->chunk_first_frame(c);
        for (size_t i = 0; i * payload < chunk.size(); i++) {
            if (lost(rng))
                continue;
            out.all.emplace_back();
            format::build_data_frame(out.id, encoder->frame_index(uint32_t(first + i)),
                                     chunk.data() + i * payload, payload, out.all.back());
        }
    }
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
