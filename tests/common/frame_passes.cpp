// SPDX-License-Identifier: MIT
// Passes of a Frame_source for tests; see frame_passes.h.
#include "frame_passes.h"

#include <unistd.h>

namespace qrbeam::test {

bool wait_for_hash(framegen::Frame_source const& source)
{
    for (int i = 0; i < 60000 && !source.is_hash_known(); i++) {
        usleep(1000);
    }
    return source.is_hash_known();
}

Pass run_pass(framegen::Frame_source& source, int headers)
{
    Pass pass;
    Bytes frame;
    for (int i = 0; i < headers; i++) {
        pass.last = source.next(frame, &pass.error);
        if (pass.last != framegen::Pull_result::frame) {
            return pass;
        }
        pass.header_phase.push_back(frame);
    }
    source.end_header_phase();
    while ((pass.last = source.next(frame, &pass.error)) == framegen::Pull_result::frame) {
        pass.data_phase.push_back(frame);
    }
    return pass;
}

framegen::Source_options patient_options(uint64_t block_budget_bytes)
{
    framegen::Source_options options;
    options.block_budget_bytes = block_budget_bytes;
    options.max_wait_ms = 60000;
    return options;
}

} // namespace qrbeam::test
