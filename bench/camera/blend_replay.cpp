// SPDX-License-Identifier: MIT
// blend_replay [--no-recovery] [--trace] DUMP: blend recovery run again on the camera
// frames camera_count --dump wrote, as qrbeam-recv runs it (in arrival
// order, the receiver core's QR codec drawing and reading). Prints one line
// of key=value pairs:
//   frames=N distinct=D read=R recovered=V recovery_ms=M
// distinct: (transfer id, frame index) pairs of data frames that pass the
// frame checks; read: camera frames a decoder read; recovered: camera frames
// read from a mix; recovery_ms: processor time of recovery per camera frame.
// --trace first prints each camera frame as settled: its sequence number, its
// outcome (a Frame_outcome number) and the index of each data frame it gave
// ("h": a header frame), to see which runs of mixed frames stay unread; its
// recovery_ms then counts the printing too.
#include "format/frame_format.h"
#include "observation_file.h"
#include "receiver_core/qr_symbol.h"

#include <cstdio>
#include <ctime>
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

} // namespace

int main(int argc, char** argv)
{
    using namespace qrbeam;
    bool recover = true, trace = false;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--no-recovery") {
            recover = false;
        } else if (std::string(argv[i]) == "--trace") {
            trace = true;
        } else {
            std::fprintf(stderr, "blend_replay: unknown option '%s'\n", argv[i]);
            return 2;
        }
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: blend_replay [--no-recovery] [--trace] DUMP\n");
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

    std::set<std::pair<uint32_t, uint32_t>> seen;
    uint64_t read = 0, recovered = 0;
    auto count = [&](receiver::Camera_observation const& o) {
        read += o.report.outcome == receiver::Frame_outcome::read;
        recovered += o.report.outcome == receiver::Frame_outcome::recovered;
        if (trace)
            std::printf("%llu %d", static_cast<unsigned long long>(o.report.sequence),
                        static_cast<int>(o.report.outcome));
        for (auto const& p : o.payloads) {
            auto frame = format::parse_frame(p.data(), p.size());
            bool const data = frame && frame->kind == format::Frame_kind::data;
            if (data)
                seen.insert({frame->data.transfer_id, frame->data.index});
            if (trace && data)
                std::printf(" %u", frame->data.index);
            else if (trace)
                std::printf(" h");
        }
        if (trace)
            std::printf("\n");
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
    std::printf("frames=%zu distinct=%zu read=%llu recovered=%llu recovery_ms=%.2f\n",
                frames.size(), seen.size(), static_cast<unsigned long long>(read),
                static_cast<unsigned long long>(recovered),
                frames.empty() ? 0.0 : ms / static_cast<double>(frames.size()));
    return 0;
}
