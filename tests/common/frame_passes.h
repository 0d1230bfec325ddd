// SPDX-License-Identifier: MIT
// Frames from the frame library's own Frame_source, for the tests of the
// library and of the receiver: one pass drained into byte strings, options
// that make a pass the same on a loaded machine, and the pass a receiver
// sees from a sender. No QR images here; those are the receiver tests' own.
#pragma once

#include "framegen/frame_source.h"
#include "random_data.h"

#include <string>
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
bool wait_for_hash(framegen::Frame_source const& source);

Pass run_pass(framegen::Frame_source& source, int headers);

// Options that never put a stand-in before a late chunk, so that a pass is
// the same on a loaded machine.
framegen::Source_options
patient_options(uint64_t block_budget_bytes = format::default_block_budget_bytes);

// One pass of a sender over dir/name, as a receiver sees it: one header
// frame that carries the SHA-256 (as after a few seconds of header phase),
// then every data-phase frame. Fails the test if the source fails.
std::vector<Bytes> sender_pass(std::string const& dir, std::string const& name, int capacity,
                               double error_fraction,
                               framegen::Source_options const& options = patient_options());

} // namespace qrbeam::test
