// SPDX-License-Identifier: MIT
// Receiver_core: decoded QR frame payloads in, whole verified files out.
//
// A Receiver_core takes the byte payloads of decoded frames in any order, with
// duplicates, garbage and the frames of several transfers mixed, and keeps
// per transfer what it needs to rebuild the file. It trusts nothing it reads:
// every length and count is checked, declared sizes are capped by Limits,
// malformed frames are counted and dropped, and memory stays within
// Limits::max_buffered_bytes. It never hands out a file whose SHA-256 does
// not match the one its sender announced.
//
// It knows no threads, files or decoders: one caller feeds it from one
// thread (asserted: the first call's thread is the only one allowed), and
// decides where the rebuilt bytes go and what to print. A block of the
// erasure code is decoded either inside accept() or, so that feeding a frame
// never waits for a decode, as a job the caller takes, runs elsewhere
// (erasure::run_decode_job touches nothing of the core) and gives back.
#pragma once

#include "erasure/erasure_code.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qrbeam::receiver {

struct Limits
{
    uint64_t max_file_bytes = 1ull << 30;        // a header announcing more is rejected
    uint32_t max_transfers = 16;                 // transfers tracked at once; then one gives way
    uint64_t max_buffered_bytes = 1536ull << 20; // frame and file bytes held, all transfers
};

enum class Accept_result
{
    new_frame, // taken: a data frame not seen before, or a header that told something new
    duplicate, // valid, but nothing new (a repeated frame, a frame of a finished block)
    malformed, // not one of our frames, or damaged: bad length, checksum or field
    rejected,  // a valid frame that is refused: over a limit, or contradicting its transfer
};

// Where a block of the erasure code is decoded once it has its frames.
enum class Block_decoding
{
    in_accept, // in the accept() call that brings its last needed frame
    as_jobs,   // as a job the caller takes (take_decode_job) and runs anywhere
};

// What the receiver knows of one transfer. Counts are data frames; header
// copies are not counted.
struct Transfer_info
{
    uint32_t transfer_id = 0;
    bool header_known = false;    // a header frame has been seen: name, size, counts below are set
    bool hash_known = false;      // the SHA-256 of the content has been announced
    std::string name;             // untrusted: bytes as sent, possibly truncated; never a path
    uint64_t file_bytes = 0;      // announced size of the file itself, before any compression
    uint32_t frames_total = 0;    // data frames the sender sends per pass
    uint32_t frames_seen = 0;     // distinct data frames received (before the header too)
    uint32_t frames_needed = 0;   // fewest further distinct data frames that can complete it
    uint32_t blocks_decoding = 0; // blocks with all their frames, waiting for their decoding
    // Header, hash, enough frames and every block decoded: rebuild() can succeed.
    bool complete = false;
};

// Running totals over the receiver's life.
struct Counters
{
    uint64_t new_frames = 0;
    uint64_t duplicates = 0;
    uint64_t malformed = 0;
    uint64_t rejected = 0;
};

class Receiver_core {
  public:
    explicit Receiver_core(Limits limits, Block_decoding decoding = Block_decoding::in_accept);
    ~Receiver_core();

    Receiver_core(Receiver_core const&) = delete;
    Receiver_core& operator=(Receiver_core const&) = delete;

    // Takes one decoded frame payload (the QR code's bytes). Never throws on
    // bad input; the reason for the last malformed or rejected frame is kept
    // in last_reason().
    Accept_result accept(uint8_t const* payload, size_t size);

    // Every tracked transfer, in order of first sight.
    std::vector<Transfer_info> transfers() const;

    // Streams a complete transfer's bytes to sink in file order, after
    // checking them against the announced SHA-256 (so nothing is streamed for
    // a mismatch). Returns true when every byte went out and sink accepted
    // it; otherwise false, with a one-line reason in *error (if not null);
    // then the caller discards whatever sink already wrote. The transfer stays
    // tracked either way; forget() drops it.
    bool rebuild(uint32_t transfer_id, std::function<bool(uint8_t const*, size_t)> const& sink,
                 std::string* error);

    // Drops a transfer and the memory it held. Frames of it that arrive later
    // start a new transfer with the same id.
    void forget(uint32_t transfer_id);

    // Block_decoding::as_jobs: the decoding of a block that has its frames,
    // its rows moved out and its work charged to the memory budget; none when
    // no block waits or none fits the budget now (it is offered again later).
    // Run it with erasure::run_decode_job on any thread, then give it back.
    std::optional<erasure::Decode_job> take_decode_job();
    // Gives back a job from take_decode_job, run or not (one that did not
    // run gives up its block's frames). A job whose transfer was dropped or
    // forgotten meanwhile, even if a new transfer has its id, is discarded.
    void finish_decode_job(erasure::Decode_job&& job);
    // Runs every job that waits here and now: the in_accept way.
    void decode_pending();

    // The transfers dropped since the last call (the latest 64 at most), as
    // they were when dropped. To make room for a new one (Limits::max_transfers)
    // the least recently seen incomplete transfer gives way, one without a
    // header first; a data frame without a known header never drops a transfer
    // that has one. When a transfer with a header needs memory the budget
    // lacks, transfers without a header that hold frames give way, the least
    // recently seen first, then incomplete ones long unseen; frames of a
    // transfer without a header are refused rather than push anything out.
    std::vector<Transfer_info> take_dropped();

    Counters counters() const;
    // One line naming why the last malformed or rejected frame was refused.
    std::string const& last_reason() const;
    // The transfer id of the last frame when it was a header frame that was
    // refused (malformed: a layout or version it does not know; or rejected)
    // and its checksum held, so the id can be trusted; otherwise none.
    std::optional<uint32_t> last_refused_header() const;
    // Bytes currently held for all transfers, at most Limits::max_buffered_bytes.
    uint64_t buffered_bytes() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace qrbeam::receiver
