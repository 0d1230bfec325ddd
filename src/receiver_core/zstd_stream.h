// SPDX-License-Identifier: MIT
// Zstd_inflater: one zstd frame in, pushed a piece at a time, the file's
// bytes out to a sink as they come. It holds a fixed window and output
// buffer whatever the input claims, and trusts nothing: the frame must give
// exactly the size its header announced (a frame that gives more is stopped
// at the first byte too many, so a bomb costs no more than the file it
// claims to be), must end exactly where the input ends, and its window may
// not exceed max_window_log.
//
// Two back ends share this interface and the checks in zstd_stream.cpp:
// libzstd (zstd_libzstd.cpp, the desktop) and the web page's JavaScript
// decoder (web/core/zstd_fzstd.cpp). It does not check the SHA-256; the
// caller does, on what comes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qrbeam::receiver {

// Largest window a sender's zstd frame may use: 8 MiB, what levels up to 19
// use. A frame asking for more is refused rather than given the memory.
constexpr int max_zstd_window_log = 23;

class Zstd_inflater {
  public:
    using Sink = std::function<bool(uint8_t const*, size_t)>;

    // expected_bytes: what the frame must give. sink receives the output.
    Zstd_inflater(uint64_t expected_bytes, Sink sink);
    ~Zstd_inflater();
    Zstd_inflater(Zstd_inflater const&) = delete;
    Zstd_inflater& operator=(Zstd_inflater const&) = delete;

    // Takes the next input bytes. False, with a reason in error(), when the
    // stream is damaged, gives too much, goes on past its end, or the sink
    // refuses; every later call then fails too.
    bool feed(uint8_t const* bytes, size_t size);
    // The input is over: true when the frame ended with exactly the
    // expected bytes.
    bool finish();

    // One line: why the stream was refused.
    std::string const& error() const { return error_; }
    // Whether the sink refused (the reason is then the sink's to give).
    bool is_sink_refusal() const { return sink_refused_; }

  private:
    bool fail(std::string text);
    // Counts a piece of output against the expected size and hands it to
    // the sink; false (and failed) when it gives too much or is refused.
    bool emit(uint8_t const* bytes, size_t size);

    struct Context;
    Context* context_;
    uint64_t expected_;
    uint64_t produced_ = 0;
    bool frame_ended_ = false;
    bool failed_ = false;
    bool sink_refused_ = false;
    Sink sink_;
    std::string error_;
};

// The whole of one zstd frame in memory, through a Zstd_inflater.
bool inflate_zstd(uint8_t const* bytes, size_t size, uint64_t expected_bytes,
                  Zstd_inflater::Sink const& sink, std::string* error);

} // namespace qrbeam::receiver
