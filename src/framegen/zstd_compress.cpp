// SPDX-License-Identifier: MIT
// The compression rule and the streaming compressor. The tiers below come
// from bench/framegen/zstd_bench.sh (licence texts, a source tarball, a log,
// an executable, random bytes): the largest file of each tier takes at most
// about 0.6 s of one core at its level, a fifth of the shortest header phase
// (3 s), on a busy two-core machine; the stream, kept only while shorter
// than the file, stays under 32 MiB.
#include "framegen/zstd_compress.h"

#include <zstd.h>

namespace qrbeam::framegen {

namespace {

struct Tier
{
    uint64_t up_to_bytes;
    int level;
};

// Level 19 saves 5-17% more frames than level 9 on text, at 0.4-1.2 s of
// CPU per MB against 0.04.
constexpr Tier tiers[] = {
    {512u << 10, 19},
    {8u << 20, 9},
    {32u << 20, 3},
};

ZSTD_CCtx* cctx(void* p)
{
    return static_cast<ZSTD_CCtx*>(p);
}

} // namespace

int zstd_level_for(uint64_t file_bytes, uint32_t payload_bytes)
{
    if (file_bytes <= payload_bytes)
        return 0;
    for (Tier const& t : tiers) {
        if (file_bytes <= t.up_to_bytes)
            return t.level;
    }
    return 0;
}

bool is_zstd_worth_it(uint64_t raw_frames, uint64_t zstd_frames)
{
    return zstd_frames * 20 <= raw_frames * 19 && zstd_frames < raw_frames;
}

Zstd_deflater::Zstd_deflater(int level, uint64_t pledged_bytes, uint64_t max_bytes)
    : context_(ZSTD_createCCtx()), max_bytes_(max_bytes)
{
    out_.resize(ZSTD_CStreamOutSize());
    failed_ =
        context_ == nullptr ||
        ZSTD_isError(ZSTD_CCtx_setParameter(cctx(context_), ZSTD_c_compressionLevel, level)) ||
        ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(cctx(context_), pledged_bytes));
}

Zstd_deflater::~Zstd_deflater()
{
    ZSTD_freeCCtx(cctx(context_));
}

bool Zstd_deflater::add(uint8_t const* bytes, size_t size, bool last)
{
    if (failed_)
        return false;
    ZSTD_inBuffer in{bytes, size, 0};
    ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
        ZSTD_outBuffer out{out_.data(), out_.size(), 0};
        size_t left = ZSTD_compressStream2(cctx(context_), &out, &in, mode);
        if (ZSTD_isError(left) || stream_.size() + out.pos > max_bytes_) {
            failed_ = true;
            stream_ = {};
            return false;
        }
        stream_.insert(stream_.end(), out_.data(), out_.data() + out.pos);
        bool done = last ? left == 0 : in.pos == in.size;
        if (done)
            return true;
    }
}

} // namespace qrbeam::framegen
