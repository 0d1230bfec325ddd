// SPDX-License-Identifier: MIT
// The settings record and the clamp that keeps its numbers in range.
// Filling the record from the command line lives in startup.cpp; this file
// only owns the storage, so the display library can link it without TCLAP.

#include "sender/run_settings.h"

#include <cstdio>

Run_settings run_settings;

int32_t clamp_setting(int32_t value, int32_t min, int32_t max)
{
    if (value < min) {
        std::fprintf(stderr, "Warning: Value %d is not in range of (%d - %d), cutting to %d\n",
                     value, min, max, min);
        return min;
    }
    if (value > max) {
        std::fprintf(stderr, "Warning: Value %d is not in range of (%d - %d), cutting to %d\n",
                     value, min, max, max);
        return max;
    }
    return value;
}
