// SPDX-License-Identifier: MIT
// camera_count RECORDING: which data frames of the sender a recording gives
// back, read one frame after another on one thread with the receiver's own
// decoder. Prints one line of key=value pairs for camera_bench.sh:
//   frames=N seconds=S distinct=D payload=P first=T0 last=T1 decode_ms=M
// distinct: (transfer id, frame index) pairs of data frames that pass the
// frame checks, over every transfer; first/last: recording times of the
// first and the last new data frame; decode_ms: mean per camera frame.
// Counting pairs, not an index range, keeps it right for any frame numbering.
#include "frame_format.h"
#include "recv_input.h"
#include "recv_qr_decode.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: camera_count RECORDING\n");
        return 2;
    }
    recv::Qr_decoder decoder;
    std::set<std::pair<uint32_t, uint32_t>> seen;
    std::size_t payload_bytes = 0;
    long frames = 0;
    double first_s = -1, last_s = -1, end_s = 0, decode_ms = 0;
    std::atomic<bool> stop{false};
    std::string error;
    bool const ok = recv::read_gray_frames(
        {argv[1], false, false},
        [&](recv::Gray_frame&& f) {
            ++frames;
            end_s = f.time_s;
            auto const start = std::chrono::steady_clock::now();
            auto const found = decoder.decode({f.pixels.data(), f.width, f.height, f.width});
            decode_ms +=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            for (auto const& p : found) {
                auto frame = qrbeam::frame::parse_frame(p.data(), p.size());
                if (!frame || frame->kind != qrbeam::frame::Frame_kind::data)
                    continue;
                if (seen.insert({frame->data.transfer_id, frame->data.index}).second) {
                    payload_bytes = frame->data.payload.size();
                    if (first_s < 0)
                        first_s = f.time_s;
                    last_s = f.time_s;
                }
            }
            return true;
        },
        stop, error);
    if (!ok) {
        std::fprintf(stderr, "camera_count: %s\n", error.c_str());
        return 1;
    }
    std::printf("frames=%ld seconds=%.3f distinct=%zu payload=%zu first=%.3f last=%.3f "
                "decode_ms=%.2f\n",
                frames, end_s, seen.size(), payload_bytes, first_s, last_s,
                frames ? decode_ms / static_cast<double>(frames) : 0.0);
    return 0;
}
