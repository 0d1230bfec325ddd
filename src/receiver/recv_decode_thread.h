// SPDX-License-Identifier: MIT
// The thread that decodes blocks of the erasure code for qrbeam-recv, so that
// the calling thread, which feeds the receiver core, never waits for one. The
// calling thread takes jobs from the core, submits them here, and gives the
// finished ones back to the core; this thread touches only the job in hand.
// Jobs run one at a time, oldest first. It knows nothing of transfers.
#pragma once

#include "erasure/erasure_code.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qrbeam::receiver {

class Decode_thread {
  public:
    // What runs a job on the decode thread; tests hold it inside a job.
    using Runner = std::function<bool(erasure::Decode_job&)>;

    explicit Decode_thread(Runner runner = erasure::run_decode_job);
    // Drops the jobs not started and waits for the one in hand.
    ~Decode_thread();

    Decode_thread(Decode_thread const&) = delete;
    Decode_thread& operator=(Decode_thread const&) = delete;

    // Calling thread. Queues a job.
    void submit(erasure::Decode_job&& job);
    // Calling thread. The jobs run since the last call, oldest first.
    std::vector<erasure::Decode_job> take_finished();
    // Calling thread. Waits until a job is finished, at most `timeout`.
    void wait_for_finished(std::chrono::milliseconds timeout);
    // Calling thread. Drops the jobs not started (stopping).
    void drop_waiting();
    // Calling thread. Jobs submitted and not yet taken back or dropped.
    std::size_t outstanding() const { return outstanding_; }

  private:
    void run();

    Runner const runner;
    std::size_t outstanding_ = 0; // calling thread only

    // --- Shared by both threads; all under `lock`.
    std::mutex lock;
    std::condition_variable changed;
    std::deque<erasure::Decode_job> waiting; // submitted, not started
    std::vector<erasure::Decode_job> done;   // run, not yet taken
    bool ending = false;                     // the destructor runs

    std::thread thread; // last: starts once the fields above exist
};

} // namespace qrbeam::receiver
