// SPDX-License-Identifier: MIT
// When qrbeam-recv stops reading a camera. A camera has no end of its own:
// it is read until every transfer seen has been written and no new transfer
// has appeared for camera_linger_s, so the next file of a sender that goes on
// (it pauses 3 s between files) is still caught. There is no idle limit: a
// camera that shows nothing, or a transfer that never completes, is read
// until Ctrl-C, which ends every input at once (recv_pipeline). Files are
// read to their end whatever this says. The rule reads no clock and touches
// no thread: the caller passes the time and the receiver's state at each tick.
#pragma once

#include <cstddef>

namespace qrbeam::receiver {

// Once every transfer seen is written, how long to watch for another file.
constexpr double camera_linger_s = 5.0;

// What the rule looks at, once per pipeline tick.
struct Camera_tick
{
    double now_s = 0;                   // seconds since the run started
    bool reading_live = false;          // the input being read is a camera
    bool is_everything_written = false; // at least one transfer seen, and all of them written
    std::size_t transfers_seen = 0;     // transfers seen so far, written ones included
};

// Main thread only.
class Camera_stop_policy {
  public:
    explicit Camera_stop_policy(double wait_s = camera_linger_s) : linger_s(wait_s) {}

    // False when the camera being read is to be ended: every transfer seen
    // has been written and, for linger_s since the first tick that found it
    // so, no new transfer has appeared. While a file is read: true, and the
    // wait starts over. Once false, false at every later tick until something
    // changes, so a camera read right after is ended at once too.
    bool should_keep_reading(Camera_tick const& tick);

  private:
    double linger_s;                  // how long the wait lasts
    std::size_t transfers_before = 0; // transfers seen at the last camera tick that reset the wait
    double all_written_since_s = -1;  // when the wait began; -1 while not waiting
};

} // namespace qrbeam::receiver
