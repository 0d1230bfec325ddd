// SPDX-License-Identifier: MIT
// The desktop's zstd back end: libzstd's streaming decoder with its window
// capped at max_zstd_window_log. The output goes through one buffer of
// ZSTD_DStreamOutSize() bytes; each piece is counted against the expected
// size before the sink sees it.
#include "receiver_core/zstd_stream.h"

#include <vector>
#include <zstd.h>

namespace qrbeam::receiver {

struct Zstd_inflater::Context
{
    ZSTD_DStream* stream = nullptr;
    std::vector<uint8_t> out;
};

Zstd_inflater::Zstd_inflater(uint64_t expected_bytes, Sink sink)
    : context_(new Context), expected_(expected_bytes), sink_(std::move(sink))
{
    context_->stream = ZSTD_createDStream();
    context_->out.resize(ZSTD_DStreamOutSize());
    if (!context_->stream || ZSTD_isError(ZSTD_DCtx_setParameter(
                                 context_->stream, ZSTD_d_windowLogMax, max_zstd_window_log)))
        fail("zstd stream: cannot start the decompressor");
}

Zstd_inflater::~Zstd_inflater()
{
    ZSTD_freeDStream(context_->stream);
    delete context_;
}

bool Zstd_inflater::feed(uint8_t const* bytes, size_t size)
{
    if (failed_)
        return false;
    ZSTD_inBuffer in{bytes, size, 0};
    // Until the input is used up and the decoder holds no more output.
    for (;;) {
        if (frame_ended_) {
            if (in.pos < in.size)
                return fail("zstd stream: data after the end of its frame");
            return true;
        }
        ZSTD_outBuffer out{context_->out.data(), context_->out.size(), 0};
        size_t r = ZSTD_decompressStream(context_->stream, &out, &in);
        if (ZSTD_isError(r))
            return fail(std::string("zstd stream: ") + ZSTD_getErrorName(r));
        if (!emit(context_->out.data(), out.pos))
            return false;
        frame_ended_ = r == 0;
        if (in.pos == in.size && out.pos < out.size && !frame_ended_)
            return true;
    }
}

} // namespace qrbeam::receiver
