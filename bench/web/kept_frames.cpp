// SPDX-License-Identifier: MIT
// kept_frames FILE_BYTES FRAME_BYTES OUT: writes the frames of one pass of a
// made-up file of FILE_BYTES as the page's store keeps them (a 2-byte
// little-endian length before each frame): one header frame, then every data
// frame of the pass in the sender's order, data points and parity. The
// payloads are random, so the frames are valid (the receiver core takes
// them) but the file would not rebuild: the storage benchmark
// (store_bench.py) needs frames, not a file.
#include "format/code_layout.h"
#include "format/frame_format.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

bool write_frame(std::FILE* out, std::vector<uint8_t> const& frame)
{
    uint8_t const size[2] = {uint8_t(frame.size() & 0xff), uint8_t(frame.size() >> 8)};
    return std::fwrite(size, 1, 2, out) == 2 &&
           std::fwrite(frame.data(), 1, frame.size(), out) == frame.size();
}

} // namespace

int main(int argc, char** argv)
{
    using namespace qrbeam::format;
    if (argc != 4) {
        std::fprintf(stderr, "usage: kept_frames FILE_BYTES FRAME_BYTES OUT\n");
        return 2;
    }
    uint64_t const file_bytes = std::strtoull(argv[1], nullptr, 10);
    uint32_t const frame_bytes = uint32_t(std::strtoul(argv[2], nullptr, 10));
    std::string why;
    auto layout = plan_layout(file_bytes, frame_bytes, 0.5, default_block_budget_bytes, &why);
    if (!layout) {
        std::fprintf(stderr, "kept_frames: cannot lay out %s bytes in %s-byte frames: %s\n",
                     argv[1], argv[2], why.c_str());
        return 1;
    }
    std::FILE* out = std::fopen(argv[3], "wb");
    if (!out) {
        std::perror(argv[3]);
        return 1;
    }
    std::mt19937 random(7);
    Header header;
    header.transfer_id = uint32_t(random());
    header.layout = *layout;
    header.hash_known = true;
    for (auto& b : header.sha256)
        b = uint8_t(random());
    header.name = "kept.bin";
    bool ok = write_frame(out, build_header_frame(header));
    Block_map const map(*layout);
    std::vector<uint8_t> payload(layout->payload_bytes());
    std::vector<uint8_t> frame;
    for (uint64_t position = 0; ok && position < layout->coded_frames; position++) {
        Frame_place const place = map.locate(position);
        uint32_t const point = map.point(place.block, 0, place.offset);
        for (auto& b : payload)
            b = uint8_t(random());
        build_data_frame(header.transfer_id, Block_map::frame_index(place.block, point),
                         payload.data(), payload.size(), frame);
        ok = write_frame(out, frame);
    }
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "kept_frames: cannot write '%s'\n", argv[3]);
        return 1;
    }
    return 0;
}
