// SPDX-License-Identifier: MIT
// blend_replay [--no-recovery] [--frames] DUMP: blend recovery run again on the camera frames
// camera_count --dump wrote, as qrbeam-recv runs it (in arrival order, the
// receiver core's QR codec drawing and reading). Prints one line of key=value pairs:
//   frames=N distinct=D read=R recovered=V recovery_ms=M
// distinct: (transfer id, frame index) pairs of data frames that pass the
// frame checks; read: camera frames a decoder read; recovered: camera frames
// read from a mix; recovery_ms: processor time of recovery per camera frame.
// --frames first prints a line per camera frame: its number, its outcome,
// whether a symbol's modules were sampled, and the data frames it gave, to
// find the frames shown that none gave; a sampled frame also gets the
// picture rows its symbol's modules span (rows=TOP-BOTTOM).
#include "format/frame_format.h"
#include "observation_file.h"
#include "receiver_core/qr_symbol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace {

double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

char const* outcome_name(qrbeam::receiver::Frame_outcome outcome)
{
    using qrbeam::receiver::Frame_outcome;
    switch (outcome) {
    case Frame_outcome::read:
        return "read";
    case Frame_outcome::recovered:
        return "recovered";
    case Frame_outcome::mixed:
        return "mixed";
    case Frame_outcome::too_small:
        return "too_small";
    case Frame_outcome::unreadable:
        return "unreadable";
    case Frame_outcome::no_code:
        return "no_code";
    }
    return "?";
}

} // namespace

int main(int argc, char** argv)
{
    using namespace qrbeam;
    bool recover = true, list_frames = false;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--no-recovery") {
            recover = false;
        } else if (std::string(argv[i]) == "--frames") {
            list_frames = true;
        } else {
            std::fprintf(stderr, "blend_replay: unknown option '%s'\n", argv[i]);
            return 2;
        }
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: blend_replay [--no-recovery] [--frames] DUMP\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[argc - 1], "rb");
    if (!f) {
        std::fprintf(stderr, "blend_replay: cannot read '%s'\n", argv[argc - 1]);
        return 2;
    }
    std::vector<receiver::Camera_observation> frames;
    while (auto o = bench::read_observation(f))
        frames.push_back(std::move(*o));
    std::fclose(f);

    std::map<uint64_t, std::string> sampled;
    for (auto const& o : frames)
        if (o.samples.modules > 0 && !o.samples.camera_y.empty()) {
            auto const [top, bottom] =
                std::minmax_element(o.samples.camera_y.begin(), o.samples.camera_y.end());
            sampled[o.report.sequence] = " sampled rows=" + std::to_string(std::lround(*top)) +
                                         "-" + std::to_string(std::lround(*bottom));
        }
    std::set<std::pair<uint32_t, uint32_t>> seen;
    uint64_t read = 0, recovered = 0;
    std::vector<std::string> lines;
    auto count = [&](receiver::Camera_observation const& o) {
        if (list_frames) {
            std::string line = std::to_string(o.report.sequence) + " " +
                               outcome_name(o.report.outcome) +
                               (sampled.count(o.report.sequence) ? sampled[o.report.sequence] : "");
            for (auto const& p : o.payloads) {
                auto frame = format::parse_frame(p.data(), p.size());
                line += frame && frame->kind == format::Frame_kind::data
                            ? " " + std::to_string(frame->data.index)
                            : " other";
            }
            lines.push_back(std::move(line));
        }
        read += o.report.outcome == receiver::Frame_outcome::read;
        recovered += o.report.outcome == receiver::Frame_outcome::recovered;
        for (auto const& p : o.payloads) {
            auto frame = format::parse_frame(p.data(), p.size());
            if (frame && frame->kind == format::Frame_kind::data)
                seen.insert({frame->data.transfer_id, frame->data.index});
        }
    };
    double const start = cpu_seconds();
    if (recover) {
        receiver::Blend_recovery recovery(receiver::draw_symbol, receiver::read_symbol);
        std::vector<receiver::Camera_observation> settled;
        for (auto& o : frames)
            recovery.add(std::move(o), settled);
        recovery.flush(settled);
        for (auto const& o : settled)
            count(o);
    } else {
        for (auto const& o : frames)
            count(o);
    }
    double const ms = (cpu_seconds() - start) * 1000;
    for (auto const& line : lines)
        std::printf("%s\n", line.c_str());
    std::printf("frames=%zu distinct=%zu read=%llu recovered=%llu recovery_ms=%.2f\n",
                frames.size(), seen.size(), static_cast<unsigned long long>(read),
                static_cast<unsigned long long>(recovered),
                frames.empty() ? 0.0 : ms / static_cast<double>(frames.size()));
    return 0;
}
