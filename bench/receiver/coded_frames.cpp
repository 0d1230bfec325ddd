// SPDX-License-Identifier: MIT
#include "coded_frames.h"

#include "erasure/erasure_code.h"

#include <cstring>

namespace qrbeam::bench {

// Puts the header frame in before any loss is drawn, so it is present even at a `lost_share` of 1.
// Data frames then come chunk by chunk, with one draw from `rng` for each, so the same inputs and
// generator state lose the same frames.
std::vector<std::vector<uint8_t>> coded_frames(format::Header h, std::vector<uint8_t> const& file,
                                               double lost_share, std::mt19937& rng)
{
    h.hash_known = true;
    h.sha256 = format::sha256_of(file.data(), file.size());
    h.name = "bench.bin";
    std::vector<std::vector<uint8_t>> frames{format::build_header_frame(h)};
    auto encoder = erasure::make_encoder(h.layout);
    erasure::File_reader read = [&](uint64_t offset, size_t bytes, uint8_t* dst) {
        // Copies without a bounds check, so `h.layout` must have been planned for this file's
        // size.
        std::memcpy(dst, file.data() + offset, bytes);
        return true;
    };
    std::bernoulli_distribution lost(lost_share);
    uint32_t const payload = h.layout.payload_bytes();
    for (uint32_t c = 0; c < encoder->chunk_count(); c++) {
        std::vector<uint8_t> chunk;
        encoder->encode_chunk(c, read, chunk);
        uint32_t const first = encoder->chunk_first_frame(c);
        for (size_t i = 0; i * payload < chunk.size(); i++) {
            // A lost frame still uses up its `i`, so the frames after it keep their own index and
            // payload.
            if (lost(rng))
                continue;
            frames.emplace_back();
            // `first + i` is a position in the pass, which the encoder maps to the index written
            // in the frame: with `first` 100 and `i` 2, position 102 is looked up.
            format::build_data_frame(h.transfer_id, encoder->frame_index(uint32_t(first + i)),
                                     chunk.data() + i * payload, payload, frames.back());
        }
    }
    return frames;
}

} // namespace qrbeam::bench
