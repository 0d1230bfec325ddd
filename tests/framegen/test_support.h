// SPDX-License-Identifier: MIT
// Helpers for the frame library's and the receiver's tests: draining a
// Frame_source pass into frame byte strings.
#pragma once

#include "frame_source.h"
#include "random_data.h"
#include "temp_dir.h"

#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

namespace qrbeam::test {

// One pass of a source: `headers` header-phase frames, then the data phase
// to its end. Stops early on an error, which it keeps.
struct Pass
{
    std::vector<Bytes> header_phase;
    std::vector<Bytes> data_phase;
    framegen::Pull_result last = framegen::Pull_result::frame;
    std::string error;
};

// Waits (up to a minute) for the worker to finish hashing, so that every
// header frame of the pass carries the hash.
inline bool wait_for_hash(framegen::Frame_source const& source)
{
    for (int i = 0; i < 60000 && !source.is_hash_known(); i++)
        usleep(1000);
    return source.is_hash_known();
}

inline Pass run_pass(framegen::Frame_source& source, int headers)
{
    Pass pass;
    Bytes frame;
    for (int i = 0; i < headers; i++) {
        pass.last = source.next(frame, &pass.error);
        if (pass.last != framegen::Pull_result::frame)
            return pass;
        pass.header_phase.push_back(frame);
    }
    source.end_header_phase();
    while ((pass.last = source.next(frame, &pass.error)) == framegen::Pull_result::frame)
        pass.data_phase.push_back(frame);
    return pass;
}

// Options that never put a stand-in before a late chunk, so that a pass is
// the same on a loaded machine.
inline framegen::Source_options
patient_options(uint64_t block_budget_bytes = format::default_block_budget_bytes)
{
    framegen::Source_options options;
    options.block_budget_bytes = block_budget_bytes;
    options.max_wait_ms = 60000;
    return options;
}

} // namespace qrbeam::test
