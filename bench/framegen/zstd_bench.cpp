// SPDX-License-Identifier: MIT
// framegen_zstd_bench [-q CAPACITY] [-e PERCENT] FILE...: what compression
// buys and costs, one row per file. The level is the one the frame library
// picks for the file's size (zstd_compress.h); the stream is made as its
// worker makes it, through Zstd_deflater in 64 KiB pieces, and undone as the
// receiver does, through Zstd_inflater. Columns: size, level, stream bytes,
// ratio, data-phase frames raw and compressed, what the rule sends,
// compression CPU time (this thread's) in total and per MB, and
// decompression speed. --level N forces a level, to compare them.
#include "format/code_layout.h"
#include "framegen/zstd_compress.h"
#include "receiver_core/zstd_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

double thread_cpu_s()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

bool read_whole(char const* path, Bytes& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

uint64_t data_phase_frames(uint64_t bytes, uint32_t capacity, double e)
{
    auto layout = qrbeam::format::plan_layout(bytes, capacity, e,
                                              qrbeam::format::default_block_budget_bytes, nullptr);
    return layout ? qrbeam::format::data_phase_frames(layout->coded_frames) : 0;
}

// The stream as the worker makes it; empty when the deflater gave up.
Bytes deflate(Bytes const& file, int level, double& cpu_s)
{
    double start = thread_cpu_s();
    qrbeam::framegen::Zstd_deflater deflater(level, file.size(), file.size() - 1);
    bool ok = true;
    for (size_t at = 0; ok && at < file.size(); at += 64u << 10) {
        size_t n = std::min<size_t>(64u << 10, file.size() - at);
        ok = deflater.add(file.data() + at, n, at + n == file.size());
    }
    cpu_s = thread_cpu_s() - start;
    return ok ? std::move(deflater.stream()) : Bytes{};
}

// Decompression speed in MB/s of output, the stream fed in payload pieces.
double inflate_mb_per_s(Bytes const& stream, uint64_t original, uint32_t piece)
{
    double best = 1e9;
    for (int round = 0; round < 3; round++) {
        double start = thread_cpu_s();
        qrbeam::receiver::Zstd_inflater inflater(original,
                                                 [](uint8_t const*, size_t) { return true; });
        bool ok = true;
        for (size_t at = 0; ok && at < stream.size(); at += piece)
            ok = inflater.feed(stream.data() + at, std::min<size_t>(piece, stream.size() - at));
        if (!ok || !inflater.finish()) {
            std::fprintf(stderr, "decompression failed: %s\n", inflater.error().c_str());
            return 0;
        }
        best = std::min(best, thread_cpu_s() - start);
    }
    return double(original) / 1e6 / best;
}

} // namespace

int main(int argc, char** argv)
{
    uint32_t capacity = 585;
    double e = 0.5;
    int forced_level = 0;
    std::vector<char const*> files;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "-q") && i + 1 < argc)
            capacity = uint32_t(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "-e") && i + 1 < argc)
            e = std::atoi(argv[++i]) / 100.0;
        else if (!std::strcmp(argv[i], "--level") && i + 1 < argc)
            forced_level = std::atoi(argv[++i]);
        else
            files.push_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s [-q CAPACITY] [-e PERCENT] [--level N] FILE...\n", argv[0]);
        return 2;
    }
    uint32_t payload = capacity - qrbeam::format::data_overhead_bytes;
    std::printf("capacity %u, error %.2f; CPU times of this thread\n", capacity, e);
    std::printf("| file | bytes | level | zstd bytes | ratio | frames raw | frames zstd | sent | "
                "compress ms | ms per MB | decompress MB/s |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (char const* path : files) {
        Bytes file;
        if (!read_whole(path, file)) {
            std::fprintf(stderr, "cannot read '%s'\n", path);
            return 1;
        }
        char const* name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
        int level =
            forced_level ? forced_level : qrbeam::framegen::zstd_level_for(file.size(), payload);
        uint64_t raw_frames = data_phase_frames(file.size(), capacity, e);
        if (level == 0) {
            std::printf("| %s | %zu | - | - | - | %llu | - | raw | - | - | - |\n", name,
                        file.size(), (unsigned long long)raw_frames);
            continue;
        }
        double cpu_s = 0;
        Bytes stream = deflate(file, level, cpu_s);
        double mb = double(file.size()) / 1e6;
        if (stream.empty()) {
            std::printf("| %s | %zu | %d | longer | - | %llu | - | raw | %.1f | %.1f | - |\n", name,
                        file.size(), level, (unsigned long long)raw_frames, cpu_s * 1e3,
                        cpu_s * 1e3 / mb);
            continue;
        }
        uint64_t zstd_frames = data_phase_frames(stream.size(), capacity, e);
        bool worth = qrbeam::framegen::is_zstd_worth_it(raw_frames, zstd_frames);
        std::printf("| %s | %zu | %d | %zu | %.2f | %llu | %llu | %s | %.1f | %.1f | %.0f |\n",
                    name, file.size(), level, stream.size(),
                    double(file.size()) / double(stream.size()), (unsigned long long)raw_frames,
                    (unsigned long long)zstd_frames, worth ? "zstd" : "raw", cpu_s * 1e3,
                    cpu_s * 1e3 / mb, inflate_mb_per_s(stream, file.size(), payload));
    }
    return 0;
}
