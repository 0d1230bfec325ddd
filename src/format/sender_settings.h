// SPDX-License-Identifier: MIT
// The sender's settings as its command line offers them: each one's range
// and the value it takes when not given. In the frame format's folder because
// both ends use them: the sender clamps its options to them, its frame
// library and the frames tool hold their input to them, and the receivers'
// capture report advises only settings the sender can be given. Values only:
// the clamping and its warnings are the sender's (src/sender/startup.cpp).
#pragma once

namespace qrbeam::format {

// A setting's range, both ends included, and its value when not given.
struct Setting_range
{
    int min;
    int max;
    int default_value;
};

// -q: bytes one QR frame carries.
constexpr Setting_range sender_frame_capacity{95, 1205, 585};
// -s: frames shown a second.
constexpr Setting_range sender_fps{5, 60, 17};
// -e: the share of data frames that may be lost, in percent (a multiple of 5).
constexpr Setting_range sender_error_percent{20, 80, 50};
// -t: seconds of the start-up phase.
constexpr Setting_range sender_startup_seconds{3, 10, 6};

} // namespace qrbeam::format
