// SPDX-License-Identifier: MIT
// Whether and how the frame library compresses a file (the rule of
// docs/frame-format.md), and Zstd_deflater, which compresses a file fed to
// it a piece at a time into memory, giving up as soon as the result can no
// longer be worth sending.
//
// The level depends on the size alone, so a file gives the same stream, and
// the same transfer, on every pass and every run; the size tiers keep the
// work within a fraction of the shortest header phase (measured with
// bench/framegen/zstd_bench). No threads here: the frame source's worker
// drives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qrbeam::framegen {

// The zstd level for a file of file_bytes sent in payloads of payload_bytes;
// 0 when it is sent as it is without trying (it fits one payload, or it is
// too large to compress within the header phase).
int zstd_level_for(uint64_t file_bytes, uint32_t payload_bytes);

// Whether a zstd stream whose data phase has zstd_frames frames is worth
// sending instead of the file's raw_frames: at least 5% and one frame fewer.
// (The format wants the stream shorter than the file too: Zstd_deflater
// gives up on a longer one.)
bool is_zstd_worth_it(uint64_t raw_frames, uint64_t zstd_frames);

class Zstd_deflater {
  public:
    // A stream of exactly pledged_bytes at level; output beyond max_bytes
    // makes it give up.
    Zstd_deflater(int level, uint64_t pledged_bytes, uint64_t max_bytes);
    ~Zstd_deflater();
    Zstd_deflater(Zstd_deflater const&) = delete;
    Zstd_deflater& operator=(Zstd_deflater const&) = delete;

    // Compresses the next piece; last ends the frame. False once it has
    // given up (too long, or a zstd error).
    bool add(uint8_t const* bytes, size_t size, bool last);

    // The whole frame, once add(..., true) has returned true.
    std::vector<uint8_t>& stream() { return stream_; }

  private:
    void* context_; // ZSTD_CCtx
    uint64_t max_bytes_;
    bool failed_ = false;
    std::vector<uint8_t> stream_;
    std::vector<uint8_t> out_; // one step's output
};

} // namespace qrbeam::framegen
