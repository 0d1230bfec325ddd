// SPDX-License-Identifier: MIT
// blend_replay [--no-recovery] [--frames] [--guesses SHOWN] DUMP: blend recovery run again on the
// camera frames camera_count --dump wrote, as qrbeam-recv runs it (in arrival order, the receiver
// core's QR codec drawing and reading). Prints one line of key=value pairs:
//   frames=N distinct=D read=R recovered=V recovery_ms=M
// distinct: (transfer id, frame index) pairs of data frames that pass the
// frame checks; read: camera frames a decoder read; recovered: camera frames
// read from a mix; recovery_ms: processor time of recovery per camera frame.
// --frames first prints a line per camera frame: its number, its outcome,
// whether a symbol's modules were sampled, and the data frames it gave, to
// find the frames shown that none gave; a sampled frame also gets the
// picture rows its symbol's modules span (rows=TOP-BOTTOM).
// --guesses SHOWN (a dump of the lossless recording, where every frame shown
// is read) prints, for every guess recovery hands the QR decoder, the data
// frame shown whose modules it is nearest to and how many modules differ:
//   guess near=INDEX wrong=W of=N read|not
// which tells a guess that was close but not close enough for the code's
// correction from one that was never near (recovery_ms then counts the
// comparisons too).
#include "capture/qr_symbol.h"
#include "format/frame_format.h"
#include "observation_file.h"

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
    case Frame_outcome::blurred:
        return "blurred";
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
    char const* shown_path = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--no-recovery") {
            recover = false;
        } else if (std::string(argv[i]) == "--frames") {
            list_frames = true;
        } else if (std::string(argv[i]) == "--guesses" && i + 2 < argc) {
            shown_path = argv[++i];
        } else {
            std::fprintf(stderr, "blend_replay: unknown option '%s'\n", argv[i]);
            return 2;
        }
    }
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: blend_replay [--no-recovery] [--frames] [--guesses SHOWN] DUMP\n");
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
    int modules = 0;
    for (auto const& o : frames)
        if (o.samples.modules > 0 && !o.samples.camera_y.empty()) {
            auto const [top, bottom] =
                std::minmax_element(o.samples.camera_y.begin(), o.samples.camera_y.end());
            sampled[o.report.sequence] = " sampled rows=" + std::to_string(std::lround(*top)) +
                                         "-" + std::to_string(std::lround(*bottom));
            modules = o.samples.modules;
        }
    // The module grids of every data frame shown, for --guesses.
    std::vector<std::pair<uint32_t, receiver::Module_bits>> shown;
    if (shown_path) {
        std::FILE* s = std::fopen(shown_path, "rb");
        if (!s) {
            std::fprintf(stderr, "blend_replay: cannot read '%s'\n", shown_path);
            return 2;
        }
        std::set<uint32_t> have;
        while (auto o = bench::read_observation(s))
            for (auto const& p : o->payloads) {
                auto frame = format::parse_frame(p.data(), p.size());
                receiver::Module_bits bits;
                if (frame && frame->kind == format::Frame_kind::data &&
                    have.insert(frame->data.index).second &&
                    receiver::draw_symbol(p, modules, bits))
                    shown.push_back({frame->data.index, std::move(bits)});
            }
        std::fclose(s);
    }
    auto read_guess = [&](receiver::Module_bits const& bits, int side) {
        std::vector<uint8_t> payload = receiver::read_symbol(bits, side);
        if (!shown_path)
            return payload;
        std::size_t wrong = bits.size() + 1;
        uint32_t near = 0;
        for (auto const& [index, drawn] : shown) {
            if (drawn.size() != bits.size())
                continue;
            std::size_t d = 0;
            for (std::size_t k = 0; k < bits.size(); ++k)
                d += (drawn[k] != 0) != (bits[k] != 0);
            if (d < wrong) {
                wrong = d;
                near = index;
            }
        }
        if (wrong <= bits.size())
            std::printf("guess near=%u wrong=%zu of=%zu %s\n", near, wrong, bits.size(),
                        payload.empty() ? "not" : "read");
        return payload;
    };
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
        receiver::Blend_recovery recovery(receiver::draw_symbol, read_guess);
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
