// SPDX-License-Identifier: MIT
// Run_settings: the settings fixed at start-up from the command line.
// Written by main() alone before the renderer thread exists, then read by
// both threads without the state lock and never written again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Ranges and defaults of the settings: format/sender_settings.h.
struct Run_settings
{
    int32_t frame_capacity = 0;          // bytes one QR frame carries (-q)
    int32_t target_fps = 0;              // frames per second (-s)
    double frame_period_ms = 0.0;        // 1000.0 / target_fps
    int32_t max_error_percent = 0;       // multiple of 5 (-e)
    int32_t startup_seconds = 0;         // header phase per file, s (-t)
    std::vector<std::string> file_names; // as typed, command-line order
    std::string working_dir;             // cwd without trailing '/', "" for root
    std::string program_dir;             // executable's directory, with final '/'
};

extern Run_settings run_settings;

// Main thread, no lock (start-up only). Limits value to [min, max]; one
// warning on stderr when it was outside.
int32_t clamp_setting(int32_t value, int32_t min, int32_t max);
