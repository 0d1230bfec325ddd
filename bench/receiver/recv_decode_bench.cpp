// SPDX-License-Identifier: MIT
// Measures the receiver's reading and QR decoding on one recording, on one
// thread, and prints one Markdown table row:
//   | label | frames | w x h | read ms/frame | decode ms/frame | with a QR code |
//   | of them by ZBar | data frames recovered | data phase s | goodput B/s |
// "data frames recovered" counts distinct data frames against the number
// sent in one pass; the data phase runs from the first data frame seen to the
// last one (first sightings: the sender leaves its last frame up while it
// pauses), plus one sender frame period (FPS, the sender's rate).
// Usage: recv_decode_bench LABEL RECORDING FPS [--trace]
// --trace also prints, on standard error, each decoded frame's time and what
// it holds.
#include "format/frame_format.h"
#include "receiver/recv_input.h"
#include "receiver/recv_qr_decode.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Transfer_seen
{
    std::set<uint32_t> indices;  // distinct data frames
    uint32_t coded_frames = 0;   // data frames per pass, from a header
    uint64_t file_bytes = 0;     // from a header
    double first_data_s = 1e300; // recording time of the first data frame
    double last_data_s = -1e300; // and of the last
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "--trace")) {
        std::fprintf(stderr, "usage: recv_decode_bench LABEL RECORDING FPS [--trace]\n");
        return 2;
    }
    bool const trace = argc == 5;
    std::string const label = argv[1];
    double const sender_fps = std::atof(argv[3]);
    qrbeam::receiver::Qr_decoder decoder;
    std::map<uint32_t, Transfer_seen> transfers;
    uint64_t frames = 0, with_qr = 0, by_zbar = 0;
    int width = 0, height = 0;
    double decode_ms = 0, read_ms = 0;
    std::atomic<bool> stop{false};
    std::string error;
    auto mark = Clock::now();
    bool ok = qrbeam::receiver::read_gray_frames(
        {argv[2], false, false},
        [&](qrbeam::receiver::Gray_frame&& f) {
            read_ms += ms_since(mark);
            ++frames;
            width = f.width;
            height = f.height;
            bool used_zbar = false;
            auto t = Clock::now();
            auto found = decoder.decode({f.pixels.data(), f.width, f.height, f.width}, &used_zbar);
            decode_ms += ms_since(t);
            if (!found.empty()) {
                ++with_qr;
                by_zbar += used_zbar;
            }
            for (auto const& p : found) {
                auto frame = qrbeam::format::parse_frame(p.data(), p.size());
                if (!frame)
                    continue;
                if (trace)
                    std::fprintf(stderr, "%8.3f %s %u\n", f.time_s,
                                 frame->kind == qrbeam::format::Frame_kind::header ? "header"
                                                                                   : "data",
                                 frame->data.index);
                if (frame->kind == qrbeam::format::Frame_kind::header) {
                    auto& s = transfers[frame->header.transfer_id];
                    s.coded_frames = frame->header.layout.coded_frames;
                    s.file_bytes = frame->header.layout.file_bytes;
                } else {
                    auto& s = transfers[frame->data.transfer_id];
                    if (s.indices.insert(frame->data.index).second) {
                        s.first_data_s = std::min(s.first_data_s, f.time_s);
                        s.last_data_s = std::max(s.last_data_s, f.time_s);
                    }
                }
            }
            mark = Clock::now();
            return true;
        },
        stop, error);
    if (!ok)
        std::fprintf(stderr, "%s\n", error.c_str());
    for (auto const& [id, s] : transfers) {
        double phase_s = s.last_data_s - s.first_data_s + 1.0 / sender_fps;
        std::printf("| %s | %llu | %dx%d | %.2f | %.2f | %.1f%% | %.1f%% | %zu / %u (%.1f%%) | "
                    "%.1f | %.0f |\n",
                    label.c_str(), static_cast<unsigned long long>(frames), width, height,
                    read_ms / static_cast<double>(frames), decode_ms / static_cast<double>(frames),
                    100.0 * static_cast<double>(with_qr) / static_cast<double>(frames),
                    100.0 * static_cast<double>(by_zbar) / static_cast<double>(frames),
                    s.indices.size(), s.coded_frames,
                    s.coded_frames ? 100.0 * static_cast<double>(s.indices.size()) / s.coded_frames
                                   : 0.0,
                    phase_s, phase_s > 0 ? static_cast<double>(s.file_bytes) / phase_s : 0.0);
        (void)id;
    }
    if (transfers.empty())
        std::printf("| %s | %llu | %dx%d | - | - | 0%% | - | - | - | - |\n", label.c_str(),
                    static_cast<unsigned long long>(frames), width, height);
    return ok ? 0 : 1;
}
