// SPDX-License-Identifier: MIT
// Passes of a Frame_source for tests; see frame_passes.h.
#include "frame_passes.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace qrbeam::test {

// Drains a Frame_source into byte strings. sender_pass opens a source, waits here for its hash,
// has run_pass pull one header frame and the data phase, then joins both lists in that order. The
// wait polls at most 60000 times, 1 ms apart, and reads the flag once more at the end.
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
            // An end or error this early skips the data phase; pass.last tells which it was.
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

std::vector<Bytes> sender_pass(std::string const& dir, std::string const& name, int capacity,
                               double error_fraction, framegen::Source_options const& options)
{
    framegen::Frame_source source(options);
    source.open(name, dir, capacity, error_fraction);
    // EXPECT records a failure without stopping, so the pass still runs and frames are returned.
    EXPECT_TRUE(wait_for_hash(source)) << dir << "/" << name;
    Pass pass = run_pass(source, 1);
    EXPECT_EQ(pass.last, framegen::Pull_result::end) << pass.error;
    EXPECT_EQ(pass.header_phase.size(), 1u);
    std::vector<Bytes> frames = std::move(pass.header_phase);
    frames.insert(frames.end(), pass.data_phase.begin(), pass.data_phase.end());
    return frames;
}

} // namespace qrbeam::test
