// SPDX-License-Identifier: MIT
// frames_until_file: how many frames the sender shows before the receiver
// core rebuilds a file, by file size, capacity (-q) and share of frames lost,
// at a startup of 3 and of 6 seconds (51 and 102 header frames at 17 fps).
//
// The frames are the library's own, made as qrbeam-frames makes them: a
// Frame_source pulled with its header frames spread over the startup time
// (-H 102 -t 6000 for a startup of 6 s), every frame drawn as a QR code as
// the producer does, then the data phase pulled at once. Passes follow each
// other as a looping sender's do, with the 3 s pause between them counted as
// 51 frames shown. Each trial loses every shown frame with the same chance
// (seeded) and feeds the rest to a Receiver_core; the count is the frames
// shown up to and including the one after which the file is whole. The
// table gives the median of the trials (and the 90th percentile).
//
// A table-printing program, not a test: frame sets are made in real time.
#include "format/qr_render.h"
#include "framegen/frame_source.h"
#include "receiver_core/receiver_core.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

constexpr int fps = 17;
constexpr int pause_frames = 3 * fps;

struct Settings
{
    int trials = 101;
    int max_passes = 4;
    std::vector<uint64_t> sizes{1024, 10240, 102400, 1048576};
    std::vector<int> capacities{585, 1205};
    std::vector<int> startups{3, 6};
    std::vector<int> losses{0, 20, 50};
    int error_percent = 50;
    std::string dir = "/tmp";
};

std::string write_random_file(std::string const& dir, uint64_t size)
{
    std::string path =
        dir + "/fuf-" + std::to_string(getpid()) + "-" + std::to_string(size) + ".bin";
    std::mt19937_64 rng(size);
    std::vector<char> bytes(size);
    for (auto& b : bytes)
        b = char(rng());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

// One pass of the sender as qrbeam-frames makes it: header frames spread
// over startup_ms, then the data phase; a null frame marks the pause.
Frames make_pass(std::string const& path, int capacity, int error_percent, int headers,
                 int startup_ms, std::map<uint32_t, uint64_t>& passes, int& stand_ins)
{
    qrbeam::framegen::Source_options options;
    options.pass_of = [&](uint32_t id) { return passes[id]++; };
    qrbeam::framegen::Frame_source source(options);
    source.open(path, "", capacity, error_percent / 100.0);
    qrbeam::format::Qr_renderer renderer;
    renderer.configure(size_t(capacity), qrbeam::format::Qr_level::low);
    std::vector<uint8_t> image;
    Frames frames;
    for (int pulls = 0;; pulls++) {
        if (pulls == headers)
            source.end_header_phase();
        else if (pulls > 0 && pulls < headers)
            std::this_thread::sleep_for(std::chrono::milliseconds(startup_ms / (headers - 1)));
        std::vector<uint8_t> frame;
        std::string error;
        auto r = source.next(frame, &error);
        if (r == qrbeam::framegen::Pull_result::error) {
            std::fprintf(stderr, "frames_until_file: %s\n", error.c_str());
            std::exit(1);
        }
        if (r == qrbeam::framegen::Pull_result::end)
            break;
        renderer.render(frame.data(), frame.size(), image);
        frames.push_back(std::move(frame));
    }
    stand_ins += int(source.stall_frames());
    return frames;
}

// Frames shown until the core has the whole file, or -1 when the passes
// made do not suffice.
int frames_until_whole(std::vector<Frames> const& passes, double loss, std::mt19937& rng)
{
    qrbeam::receiver::Receiver_core core({}, qrbeam::receiver::Block_decoding::in_accept);
    std::bernoulli_distribution lost(loss);
    int shown = 0;
    for (size_t p = 0; p < passes.size(); p++) {
        if (p > 0)
            shown += pause_frames;
        for (auto const& f : passes[p]) {
            shown++;
            if (lost(rng))
                continue;
            if (core.accept(f.data(), f.size()) != qrbeam::receiver::Accept_result::new_frame)
                continue;
            for (auto const& t : core.transfers()) {
                if (t.complete)
                    return shown;
            }
        }
    }
    return -1;
}

int percentile(std::vector<int> v, double q)
{
    std::sort(v.begin(), v.end());
    if (v.empty() || v.back() < 0)
        return -1;
    return v[size_t(q * double(v.size() - 1) + 0.5)];
}

void run(Settings const& s)
{
    std::printf("| file | -q | -t | frames shown until rebuilt, loss 0 / 20 / 50%% (median; p90) "
                "| stand-ins |\n|---|---|---|---|---|\n");
    for (uint64_t size : s.sizes) {
        std::string path = write_random_file(s.dir, size);
        for (int capacity : s.capacities) {
            for (int startup : s.startups) {
                int headers = startup * fps, stand_ins = 0;
                std::map<uint32_t, uint64_t> pass_counts;
                std::vector<Frames> passes;
                for (int p = 0; p < s.max_passes; p++) {
                    passes.push_back(make_pass(path, capacity, s.error_percent, headers,
                                               startup * 1000, pass_counts, stand_ins));
                }
                std::string cells;
                for (int loss : s.losses) {
                    std::vector<int> counts;
                    for (int trial = 0; trial < s.trials; trial++) {
                        std::mt19937 rng(uint32_t(trial * 7919 + loss));
                        int n = frames_until_whole(passes, loss / 100.0, rng);
                        counts.push_back(n < 0 ? 1 << 30 : n);
                    }
                    char cell[64];
                    std::snprintf(cell, sizeof cell, "%s%d (%d)", cells.empty() ? "" : " / ",
                                  percentile(counts, 0.5), percentile(counts, 0.9));
                    cells += cell;
                }
                std::printf("| %llu B | %d | %d | %s | %d |\n", (unsigned long long)size, capacity,
                            startup, cells.c_str(), stand_ins);
                std::fflush(stdout);
            }
        }
        std::remove(path.c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    Settings s;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        int v = std::atoi(argv[i + 1]);
        if (a == "--trials") {
            s.trials = v;
        } else if (a == "--passes") {
            s.max_passes = v;
        } else if (a == "--size") {
            s.sizes = {uint64_t(v)};
        } else if (a == "--startup") {
            s.startups = {v};
        } else if (a == "-q") {
            s.capacities = {v};
        } else {
            std::fprintf(stderr, "usage: frames_until_file [--trials N] [--passes N] [--size "
                                 "BYTES] [--startup S] [-q C]\n");
            return 2;
        }
    }
    run(s);
    return 0;
}
