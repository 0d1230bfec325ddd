// SPDX-License-Identifier: MIT
// Writes the fuzzer's starting corpus: real frame sequences of a few small
// files (empty, one frame, several blocks, two files interleaved, a late
// joiner, a text sent as a zstd stream, two files whose decode jobs are held
// across a forget, files that arrive in the slices of their header frames
// alone, a file whose header frames come after its data frames), in the
// record format recv_core_fuzz reads. Usage: DIR.
#include "framegen/frame_source.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

// Random bytes, or with `text` lines of numbers that the sender compresses;
// `headers` header frames, then the data phase.
Frames frames_of(std::string const& dir, std::string const& name, std::size_t bytes, int capacity,
                 double error_fraction, bool text = false, int headers = 1)
{
    std::mt19937 rng(static_cast<unsigned>(bytes * 31 + capacity));
    std::string content(bytes, '\0');
    for (auto& c : content)
        c = static_cast<char>(rng());
    for (std::size_t i = 0; text && i < bytes; ++i)
        content[i] = i % 16 == 15 ? '\n' : static_cast<char>('0' + rng() % 4);
    std::ofstream(dir + "/" + name, std::ios::binary) << content;

    qrbeam::framegen::Frame_source source;
    source.open(name, dir, capacity, error_fraction);
    for (int i = 0; i < 500 && !source.is_hash_known(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Frames out;
    std::vector<uint8_t> f;
    for (int i = 0; i < headers && source.next(f, nullptr) == qrbeam::framegen::Pull_result::frame;
         ++i)
        out.push_back(f);
    source.end_header_phase();
    while (source.next(f, nullptr) == qrbeam::framegen::Pull_result::frame)
        out.push_back(f);
    std::remove((dir + "/" + name).c_str());
    return out;
}

// With hold_jobs, decode jobs are held and given back a few records late,
// and the oldest transfer is forgotten halfway.
bool write_corpus_file(std::string const& path, Frames const& frames, bool hold_jobs = false)
{
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto const& f = frames[i];
        // Control 2 now and then: check the core's promises midway too.
        char control = i % 64 == 63 ? 2 : 0;
        if (hold_jobs)
            control |= 8 | (i % 7 == 6 ? 16 : 0) | (i == frames.size() / 2 ? 4 : 0);
        char head[3] = {control, static_cast<char>(f.size() & 0xff),
                        static_cast<char>(f.size() >> 8)};
        out.write(head, 3);
        out.write(reinterpret_cast<char const*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    Frames empty = frames_of(dir, "empty", 0, 95, 0.5);
    Frames one = frames_of(dir, "one frame.txt", 82, 95, 0.2);
    Frames blocks = frames_of(dir, "blocks.bin", 15000, 95, 0.5);
    Frames wide = frames_of(dir, "wide.bin", 3000, 1205, 0.8);
    Frames text = frames_of(dir, "text.txt", 20000, 585, 0.5, true);
    Frames mixed;
    for (std::size_t i = 0; i < std::max(one.size(), wide.size()); ++i) {
        if (i < one.size())
            mixed.push_back(one[i]);
        if (i < wide.size())
            mixed.push_back(wide[i]);
    }
    Frames late(blocks.begin() + static_cast<std::ptrdiff_t>(blocks.size() / 3), blocks.end());
    // Header frames alone carry these: one whole in each, one in many slices.
    Frames whole = frames_of(dir, "whole.bin", 900, 1205, 0.5, false, 3);
    whole.resize(3);
    Frames sliced = frames_of(dir, "sliced.bin", 6000, 585, 0.5, false, 20);
    Frames headers_last(sliced.begin() + 20, sliced.end());
    headers_last.resize(headers_last.size() / 3);
    headers_last.insert(headers_last.end(), sliced.begin(), sliced.begin() + 10);
    sliced.resize(20);
    bool ok = write_corpus_file(dir + "/empty", empty) && write_corpus_file(dir + "/one", one) &&
              write_corpus_file(dir + "/blocks", blocks) &&
              write_corpus_file(dir + "/mixed", mixed) && write_corpus_file(dir + "/late", late) &&
              write_corpus_file(dir + "/zstd", text) && write_corpus_file(dir + "/whole", whole) &&
              write_corpus_file(dir + "/sliced", sliced) &&
              write_corpus_file(dir + "/headers-last", headers_last) &&
              write_corpus_file(dir + "/held", mixed, true);
    if (!ok) {
        std::fprintf(stderr, "make_fuzz_corpus: cannot write into '%s'\n", dir.c_str());
        return 1;
    }
    return 0;
}
