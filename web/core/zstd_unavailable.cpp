// SPDX-License-Identifier: MIT
// The web core's Zstd_inflater until the page has a zstd decoder of its own:
// it refuses every compressed stream with one line saying so, and the
// receiver core then reports the transfer as not rebuilt. Files the sender
// did not compress (it compresses only when that saves frames) are not
// affected. Keeps zstd_stream.h's interface so receiver_core.cpp compiles
// unchanged.
#include "zstd_stream.h"

namespace qrbeam::receiver {

struct Zstd_inflater::Context
{
};

Zstd_inflater::Zstd_inflater(uint64_t expected_bytes, Sink sink)
    : context_(nullptr), expected_(expected_bytes), sink_(std::move(sink))
{
    fail("a compressed file: this page cannot decompress it yet; receive it with qrbeam-recv");
}

Zstd_inflater::~Zstd_inflater()
{
    delete context_;
}

bool Zstd_inflater::fail(std::string text)
{
    if (!failed_) {
        error_ = std::move(text);
    }
    failed_ = true;
    return false;
}

bool Zstd_inflater::feed(uint8_t const*, size_t)
{
    return false;
}

bool Zstd_inflater::finish()
{
    return !failed_ && frame_ended_ && produced_ == expected_;
}

bool inflate_zstd(uint8_t const* bytes, size_t size, uint64_t expected_bytes,
                  Zstd_inflater::Sink const& sink, std::string* error)
{
    Zstd_inflater inflater(expected_bytes, sink);
    bool ok = inflater.feed(bytes, size) && inflater.finish();
    if (!ok && error) {
        *error = inflater.error();
    }
    return ok;
}

} // namespace qrbeam::receiver
