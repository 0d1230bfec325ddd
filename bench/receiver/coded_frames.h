// SPDX-License-Identifier: MIT
// The frames a receiver sees of one sender pass, made without the frame
// library's worker: the header frame, then every coded data frame in send
// order, each lost with a given chance. For the receiver's benchmarks.
#pragma once

#include "format/frame_format.h"

#include <cstdint>
#include <random>
#include <vector>

namespace qrbeam::bench {

// `h` carries the transfer id and the layout of `file`; its name and hash
// are set here. Each data frame is left out with chance `lost_share`.
std::vector<std::vector<uint8_t>> coded_frames(format::Header h, std::vector<uint8_t> const& file,
                                               double lost_share, std::mt19937& rng);

} // namespace qrbeam::bench
