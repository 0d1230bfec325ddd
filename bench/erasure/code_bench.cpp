// SPDX-License-Identifier: MIT
// code_bench: erasure code 2's promises and costs, printed as tables.
//
//   loss      the largest loss share at which 99% of one-pass receptions
//             rebuild the file, by size, capacity and error fraction: a
//             random set of exactly that share of the data phase's frames
//             lost (header copies included); each frame lost on its own
//             with that probability; and bursty losses (runs of mean length
//             5). For the last two the share is the mean.
//   passes    a looping sender at loss 0.6 per pass: the share of receivers
//             that can rebuild after 2, 3 and 4 passes, with fresh parity
//             and, for comparison, with every pass repeating the first
//   cpu       coding CPU per frame for a pass, the longest chunk, and
//             decoding a 50 MB file from 45% loss (CPU and memory held)
//
// The loss tables count frames per block against the layout (the code is
// MDS, which the tests check): they need no payloads, so 1 GB files run in
// seconds. Usage: code_bench [loss|passes|cpu]... (all three by default).
#include "erasure/erasure_code.h"
#include "erasure/gf16.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace qrbeam::format;
using namespace qrbeam::erasure;

namespace {

struct Rng
{
    uint64_t state;
    uint64_t next()
    {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return double(next() >> 11) * 0x1.0p-53; }
};

// The block of each coded frame of a pass, and which data-phase positions
// hold coded frames.
struct Pass_shape
{
    Code_layout layout;
    std::vector<uint32_t> block_of_position; // UINT32_MAX for a header copy
};

Pass_shape shape_of(uint64_t size, uint32_t capacity, double e)
{
    Pass_shape s{*plan_layout(size, capacity, e, default_block_budget_bytes, nullptr), {}};
    Block_map map(s.layout);
    uint32_t n = data_phase_frames(s.layout.coded_frames);
    s.block_of_position.resize(n);
    for (uint32_t p = 0; p < n; p++) {
        s.block_of_position[p] = p % header_copy_period == 0
                                     ? UINT32_MAX
                                     : map.locate(p - p / header_copy_period - 1).block;
    }
    return s;
}

enum class Model
{
    exact_share,
    independent,
    bursts,
};

// One reception at loss share p: true when every block keeps k_b frames.
bool survives(Pass_shape const& s, Model model, double p, Rng& rng, std::vector<uint32_t>& got)
{
    Block_map map(s.layout);
    got.assign(s.layout.blocks, 0);
    size_t n = s.block_of_position.size();
    if (model == Model::exact_share) {
        auto lost_left = size_t(p * double(n) + 0.5);
        for (size_t i = 0; i < n; i++) {
            bool lost = rng.uniform() * double(n - i) < double(lost_left);
            lost_left -= lost;
            if (!lost && s.block_of_position[i] != UINT32_MAX) {
                got[s.block_of_position[i]]++;
            }
        }
    } else if (model == Model::independent) {
        for (size_t i = 0; i < n; i++) {
            if (rng.uniform() >= p && s.block_of_position[i] != UINT32_MAX) {
                got[s.block_of_position[i]]++;
            }
        }
    } else {
        // Two states: in a burst every frame is lost; bursts end with
        // probability 1/5 per frame and start so that the mean loss is p.
        double end = 0.2, start = 0.2 * p / (1 - p);
        bool in_burst = rng.uniform() < p;
        for (size_t i = 0; i < n; i++) {
            in_burst = in_burst ? rng.uniform() >= end : rng.uniform() < start;
            if (!in_burst && s.block_of_position[i] != UINT32_MAX) {
                got[s.block_of_position[i]]++;
            }
        }
    }
    for (uint32_t b = 0; b < s.layout.blocks; b++) {
        if (got[b] < map.block_data_frames(b)) {
            return false;
        }
    }
    return true;
}

// The largest loss share (to 0.0025) at which at least 99% of trials
// survive, by bisection between e - 0.12 and e + 0.04.
double tolerated_loss(Pass_shape const& s, double e, Model model, int trials)
{
    Rng rng{uint64_t(s.layout.coded_frames) * 7919 + uint64_t(model)};
    std::vector<uint32_t> got;
    auto good = [&](double p) {
        int failures = 0;
        for (int t = 0; t < trials && failures * 100 <= trials; t++) {
            failures += !survives(s, model, p, rng, got);
        }
        return failures * 100 <= trials;
    };
    double lo = std::max(0.0, e - 0.12), hi = e + 0.04;
    while (hi - lo > 0.0025) {
        double mid = (lo + hi) / 2;
        (good(mid) ? lo : hi) = mid;
    }
    return lo;
}

void print_loss_table()
{
    std::printf("## Loss a pass survives in 99%% of trials\n\n");
    std::printf("| size | capacity | e | blocks | k | m | exact share | independent | bursty |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    struct Size
    {
        char const* name;
        uint64_t bytes;
    };
    Size const sizes[] = {{"50 KB", 50000},
                          {"500 KB", 500000},
                          {"5 MB", 5000000},
                          {"50 MB", 50000000},
                          {"1 GB", 1000000000}};
    for (Size const& size : sizes) {
        for (uint32_t capacity : {585u, 1205u}) {
            for (double e : {0.2, 0.5, 0.8}) {
                Pass_shape s = shape_of(size.bytes, capacity, e);
                int trials = size.bytes >= 1000000000 ? 100 : 400;
                double exact = tolerated_loss(s, e, Model::exact_share, trials);
                double independent = tolerated_loss(s, e, Model::independent, trials);
                double bursty = tolerated_loss(s, e, Model::bursts, trials);
                std::printf("| %s | %u | %.2f | %u | %u | %u | %.4f | %.4f | %.4f |\n", size.name,
                            capacity, e, s.layout.blocks, s.layout.block_data_frames,
                            s.layout.block_parity_frames, exact, independent, bursty);
                std::fflush(stdout);
            }
        }
    }
}

// Receivers of a looping sender that lose each frame with probability p on
// every pass; the share that hold k distinct points after each pass.
void print_passes_table()
{
    std::printf("\n## Passes at loss 0.6 per pass (300 KB, capacity 585, e 0.2; 10000 "
                "receivers)\n\n");
    std::printf("| parity on later passes | after 2 passes | after 3 | after 4 |\n");
    std::printf("|---|---|---|---|\n");
    auto layout = *plan_layout(300000, 585, 0.2, default_block_budget_bytes, nullptr);
    Block_map map(layout);
    uint32_t k = map.block_data_frames(0), w = map.block_pass_frames(0);
    for (bool fresh : {true, false}) {
        int done[5] = {};
        Rng rng{99};
        std::vector<uint8_t> have(block_points);
        for (int trial = 0; trial < 10000; trial++) {
            std::fill(have.begin(), have.end(), 0);
            uint32_t distinct = 0;
            for (uint64_t pass = 0; pass < 4; pass++) {
                for (uint32_t o = 0; o < w; o++) {
                    uint32_t point = map.point(0, fresh ? pass : 0, o);
                    if (rng.uniform() >= 0.6 && !have[point]) {
                        have[point] = 1;
                        distinct++;
                    }
                }
                done[pass + 1] += distinct >= k;
            }
        }
        std::printf("| %s | %.2f%% | %.2f%% | %.2f%% |\n", fresh ? "fresh" : "repeated",
                    done[2] / 100.0, done[3] / 100.0, done[4] / 100.0);
    }
}

double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Coded
{
    uint32_t index;
    std::vector<uint8_t> payload;
};

// Multiply-add throughput, portable and the processor's path.
void print_mul_add_speed()
{
    std::vector<uint16_t> src(596), dst(596);
    for (size_t i = 0; i < src.size(); i++) {
        src[i] = uint16_t(i * 2654435761u);
    }
    std::printf("| path | symbols per us |\n|---|---|\n");
    for (bool portable : {true, false}) {
        double start = cpu_seconds();
        int rounds = 20000;
        for (int r = 0; r < rounds; r++) {
            auto c = uint16_t(r | 2);
            if (portable) {
                qrbeam::erasure::gf16::mul_add_portable(dst.data(), src.data(), c, src.size());
            } else {
                qrbeam::erasure::gf16::mul_add(dst.data(), src.data(), c, src.size());
            }
        }
        double us = (cpu_seconds() - start) * 1e6;
        std::printf("| %s | %.0f |\n",
                    portable ? "portable" : qrbeam::erasure::gf16::mul_add_path(),
                    rounds * double(src.size()) / us);
    }
}

void print_cpu_table()
{
    std::printf("\n## CPU (one thread; multiply-add path: %s)\n\n",
                qrbeam::erasure::gf16::mul_add_path());
    print_mul_add_speed();
    std::printf("\n");
    std::printf("| file | capacity | e | blocks | encode us/frame | longest chunk ms | "
                "decode at 45%% loss s | decoder memory peak MB |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    std::vector<uint8_t> file(50000000);
    Rng rng{5};
    for (auto& b : file) {
        b = uint8_t(rng.next());
    }
    File_reader read = [&](uint64_t offset, size_t bytes, uint8_t* dst) {
        std::memcpy(dst, file.data() + offset, bytes);
        return true;
    };
    for (uint32_t capacity : {585u, 1205u}) {
        double e = 0.5;
        auto layout = *plan_layout(file.size(), capacity, e, default_block_budget_bytes, nullptr);
        auto encoder = make_encoder(layout);
        std::vector<Coded> frames;
        std::vector<uint8_t> chunk;
        double longest = 0, start = cpu_seconds();
        uint32_t payload = layout.payload_bytes();
        for (uint32_t c = 0; c < encoder->chunk_count(); c++) {
            double before = cpu_seconds();
            encoder->encode_chunk(c, read, chunk);
            longest = std::max(longest, cpu_seconds() - before);
            uint32_t first = encoder->chunk_first_frame(c);
            for (size_t at = 0; at < chunk.size(); at += payload) {
                frames.push_back({encoder->frame_index(uint32_t(first + at / payload)),
                                  std::vector<uint8_t>(chunk.begin() + long(at),
                                                       chunk.begin() + long(at + payload))});
            }
        }
        double encode = cpu_seconds() - start;

        // 45% of the frames lost, at random.
        for (size_t i = frames.size(); i > 1; i--) {
            std::swap(frames[i - 1], frames[rng.next() % i]);
        }
        frames.resize(frames.size() * 55 / 100);
        Memory_budget budget{uint64_t(8) << 30, 0};
        uint64_t peak = 0;
        auto decoder = make_decoder(layout, budget);
        start = cpu_seconds();
        for (Coded const& f : frames) {
            decoder->add_frame(f.index, f.payload.data());
            while (decoder->has_ready_block()) {
                Decode_job job;
                decoder->take_job(job);
                peak = std::max(peak, budget.used);
                run_decode_job(job);
                decoder->finish_job(std::move(job));
            }
            peak = std::max(peak, budget.used);
        }
        double decode = cpu_seconds() - start;
        bool whole = decoder->frames_needed() == 0;
        std::printf("| 50 MB | %u | %.1f | %u | %.1f | %.0f | %.2f%s | %.0f |\n", capacity, e,
                    layout.blocks, encode / layout.coded_frames * 1e6, longest * 1e3, decode,
                    whole ? "" : " (incomplete)", double(peak) / 1e6);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> parts(argv + 1, argv + argc);
    if (parts.empty()) {
        parts = {"loss", "passes", "cpu"};
    }
    for (std::string const& part : parts) {
        if (part == "loss") {
            print_loss_table();
        } else if (part == "passes") {
            print_passes_table();
        } else if (part == "cpu") {
            print_cpu_table();
        } else {
            std::fprintf(stderr, "code_bench: unknown table '%s' (loss, passes, cpu)\n",
                         part.c_str());
            return 2;
        }
    }
    return 0;
}
