// SPDX-License-Identifier: MIT
// A stand-in for the presentation's init_display and present_frame.
// present_frame, like the real one, asserts that its caller holds the state
// lock and takes it a second time, and keeps a snapshot of what the real one
// would draw; both calls are also noted in the
// fake producer's log ("init_display", "present"), so their order against the
// producer's calls shows.
#pragma once

#include <string>
#include <vector>

struct Presented
{
    int frame_side = 0;
    int image_producer = 0; // fake_image_producer of the image, 0 without one
    int image_pull = 0;     // fake_image_pull of the image, 0 without one
    double progress = 0.0;
    double startup_remaining_s = 0.0;
    bool startup_phase = false;
    std::string file_name;
};

std::vector<Presented> fake_presented();
void fake_display_reset();
