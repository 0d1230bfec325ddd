// SPDX-License-Identifier: MIT
// The wait begins at the first tick that finds nothing new, not at the tick
// that brought the news: a transfer that is seen and written between two
// ticks still counts as news. Transfers seen while a file is read count as
// news at the next camera tick.
#include "receiver/recv_camera_stop.h"

namespace qrbeam::receiver {

bool Camera_stop_policy::should_keep_reading(Camera_tick const& tick)
{
    if (!tick.reading_live) {
        all_written_since_s = -1;
        return true;
    }
    if (!tick.is_everything_written || tick.transfers_seen != transfers_before) {
        transfers_before = tick.transfers_seen;
        all_written_since_s = -1;
        return true;
    }
    if (all_written_since_s < 0) {
        all_written_since_s = tick.now_s;
    }
    return tick.now_s - all_written_since_s < linger_s;
}

} // namespace qrbeam::receiver
