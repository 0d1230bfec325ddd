// SPDX-License-Identifier: MIT
// Streaming zstd decompression with the receiver's limits. The output goes
// through one buffer of ZSTD_DStreamOutSize() bytes; each piece is counted
// against the expected size before the sink sees it.
#include "zstd_stream.h"

#include <vector>
#include <zstd.h>

namespace qrbeam::receiver {

// Inflates one zstd frame fed in pieces and passes the output to a sink, stopping at the first
// error. Call feed as often as needed, then finish, which checks that the frame ended with exactly
// the expected size. Progress is kept in produced_ and frame_ended_ between calls; once failed_ is
// set, both methods return false. inflate_zstd runs the whole sequence for input already in
// memory.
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
    // The window limit bounds the memory a frame can demand. A failure here is only recorded, and
    // the first feed reports it.
    if (!context_->stream || ZSTD_isError(ZSTD_DCtx_setParameter(
                                 context_->stream, ZSTD_d_windowLogMax, max_zstd_window_log)))
        fail("zstd stream: cannot start the decompressor");
}

Zstd_inflater::~Zstd_inflater()
{
    ZSTD_freeDStream(context_->stream);
    delete context_;
}

bool Zstd_inflater::fail(std::string text)
{
    // The first error is kept, as later ones only follow from it.
    if (!failed_)
        error_ = std::move(text);
    failed_ = true;
    return false;
}

bool Zstd_inflater::feed(uint8_t const* bytes, size_t size)
{
    if (failed_)
        return false;
    ZSTD_inBuffer in{bytes, size, 0};
    // Until the input is used up and the decoder holds no more output.
    for (;;) {
        // Tested before decoding, because zstd would take further input as the start of a new
        // frame.
        if (frame_ended_) {
            if (in.pos < in.size)
                return fail("zstd stream: data after the end of its frame");
            return true;
        }
        ZSTD_outBuffer out{context_->out.data(), context_->out.size(), 0};
        size_t r = ZSTD_decompressStream(context_->stream, &out, &in);
        if (ZSTD_isError(r))
            return fail(std::string("zstd stream: ") + ZSTD_getErrorName(r));
        // Subtracting cannot wrap, as produced_ never exceeds expected_. With 90 of 100 bytes out,
        // a piece of 11 fails and the sink gets none of it.
        if (out.pos > expected_ - produced_)
            return fail("zstd stream: gives more than the " + std::to_string(expected_) +
                        " bytes announced");
        produced_ += out.pos;
        if (out.pos > 0 && !sink_(context_->out.data(), out.pos)) {
            sink_refused_ = true;
            return fail("zstd stream: output refused");
        }
        frame_ended_ = r == 0;
        // A full output buffer may mean the decoder holds more, so the loop goes on even with no
        // input left.
        if (in.pos == in.size && out.pos < out.size && !frame_ended_)
            return true;
    }
}

bool Zstd_inflater::finish()
{
    if (failed_)
        return false;
    if (!frame_ended_)
        return fail("zstd stream: ends early, after " + std::to_string(produced_) + " of " +
                    std::to_string(expected_) + " bytes");
    // Only too few bytes can show up here; feed has already refused too many.
    if (produced_ != expected_)
        return fail("zstd stream: gives " + std::to_string(produced_) + " bytes, not the " +
                    std::to_string(expected_) + " announced");
    return true;
}

bool inflate_zstd(uint8_t const* bytes, size_t size, uint64_t expected_bytes,
                  Zstd_inflater::Sink const& sink, std::string* error)
{
    Zstd_inflater inflater(expected_bytes, sink);
    bool ok = inflater.feed(bytes, size) && inflater.finish();
    if (!ok && error)
        *error = inflater.error();
    return ok;
}

} // namespace qrbeam::receiver
