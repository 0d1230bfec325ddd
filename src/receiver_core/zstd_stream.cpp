// SPDX-License-Identifier: MIT
// What both zstd back ends share: the one-line refusals, the count of
// output against the announced size, and the end-of-stream checks. The back
// end (zstd_libzstd.cpp or the web page's) defines the context, the
// constructor, the destructor and feed().
#include "receiver_core/zstd_stream.h"

namespace qrbeam::receiver {

bool Zstd_inflater::fail(std::string text)
{
    if (!failed_)
        error_ = std::move(text);
    failed_ = true;
    return false;
}

bool Zstd_inflater::emit(uint8_t const* bytes, size_t size)
{
    if (size > expected_ - produced_)
        return fail("zstd stream: gives more than the " + std::to_string(expected_) +
                    " bytes announced");
    produced_ += size;
    if (size > 0 && !sink_(bytes, size)) {
        sink_refused_ = true;
        return fail("zstd stream: output refused");
    }
    return true;
}

bool Zstd_inflater::finish()
{
    if (failed_)
        return false;
    if (!frame_ended_)
        return fail("zstd stream: ends early, after " + std::to_string(produced_) + " of " +
                    std::to_string(expected_) + " bytes");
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
