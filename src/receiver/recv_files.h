// SPDX-License-Identifier: MIT
// From payloads to files on disk: feeds the receiver core, and the moment a
// transfer is complete writes it (verified by the core against its SHA-256)
// under a safe name in the output directory, then releases its memory. A
// written transfer is remembered by id, so its frames arriving again (a
// looping sender) are dropped instead of starting it over. Reports through
// Progress_printer; decides the exit status. Blocks of the erasure code are
// decoded on a Decode_thread: feeding a payload never waits for a decode.
#pragma once

#include "receiver/recv_decode_thread.h"
#include "receiver/recv_options.h"
#include "receiver/recv_progress.h"
#include "receiver_core/receiver_core.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qrbeam::receiver {

// Main thread only.
class File_receiver {
  public:
    // run_job runs each block's decoding on the decode thread.
    File_receiver(Recv_options const& options, Progress_printer& printer,
                  Decode_thread::Runner run_job = erasure::run_decode_job);

    // Feeds one payload to the core and hands the decodes it made ready to
    // the decode thread; true when the core took it (a new frame or a
    // duplicate), false when it was refused or not one of ours.
    bool take_payload(uint8_t const* payload, std::size_t size);

    // Gives the decodes that finished back to the core, writing the files
    // they complete. Never waits.
    void collect_decodes();

    // Collects decodes until none is out, or until stop is set: then the
    // decodes not started are dropped (the one in hand ends with this).
    void finish_decodes(std::atomic<bool> const& stop);

    // Blocks of any transfer waiting for their decoding.
    bool is_decoding() const { return decoder.outstanding() > 0; }

    // Every transfer seen, in order of first sight.
    std::vector<Transfer_view> views() const;

    // At least one transfer seen, and all of them written.
    bool is_everything_written() const;

    // Transfers seen so far, written ones included.
    std::size_t transfers_seen() const { return order.size(); }

    qrbeam::receiver::Counters counters() const { return core.counters(); }

    // Prints a final line per unfinished transfer, in order of first sight,
    // those without a header summed past a screenful; returns the exit
    // status: 0 when every transfer seen was written, 1 otherwise.
    int finish();

  private:
    struct Finished
    {
        Transfer_view view; // as last seen, complete
        std::string path;   // where it was written; empty when writing failed
    };

    struct Final_line
    {
        std::string text;
        bool named = false;       // a header named the transfer
        uint32_t frames_seen = 0; // distinct data frames it had
    };

    Final_line final_line(uint32_t id, Transfer_view const* live) const;
    void note_seen(uint32_t id);
    void look_at_transfers();
    void write_transfer(qrbeam::receiver::Transfer_info const& info);
    void report_refusal();
    void report_header_refusal(uint32_t id);
    void report_dropped();
    void pass_decode_jobs();

    Recv_options options;
    Progress_printer& printer;
    qrbeam::receiver::Receiver_core core;
    std::vector<uint32_t> order;             // transfer ids in order of first sight
    std::set<uint32_t> in_order;             // the same ids, to look up
    std::map<uint32_t, Finished> finished;   // written (or failed to write), released from core
    std::set<uint32_t> announced;            // ids whose "receiving" line was printed
    std::set<std::string> refusals_reported; // distinct reasons printed for refused frames
    std::map<uint32_t, Final_line> gone;     // dropped or discarded: the final line
    std::size_t drops_reported = 0;          // lines printed for transfers without a header
    std::map<uint32_t, std::string> header_refusals; // why a transfer's header was refused
    Decode_thread decoder;                           // last: its thread ends before the core goes
};

} // namespace qrbeam::receiver
