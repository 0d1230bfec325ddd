// SPDX-License-Identifier: MIT
// The stand-in display; see fake_display.h.

#include "fake_display.h"

#include "fake_producer.h"
#include "sender/presentation.h"
#include "sender/run_state.h"

#include <cassert>
#include <mutex>

// Stores a copy of the drawn run_state fields for each present_frame, for tests to compare later.
// The caller's state lock keeps those fields steady during the copy, while presented_mutex guards
// only the list, so a test thread can read it without the state lock.
static std::mutex presented_mutex;
static std::vector<Presented> presented;

std::vector<Presented> fake_presented()
{
    std::lock_guard<std::mutex> hold(presented_mutex);
    return presented;
}

void fake_display_reset()
{
    std::lock_guard<std::mutex> hold(presented_mutex);
    presented.clear();
}

void init_display()
{
    fake_note("init_display");
}

void present_frame()
{
    assert(state_lock_held() && "present_frame needs the state lock");
    lock_state();
    Presented p;
    p.frame_side = run_state.frame_side;
    if (run_state.frame_side > 0) {
        // Reads the image as drawing would: a stale one trips the sanitizer.
        p.image_producer = fake_image_producer(run_state.frame_pixels);
        p.image_pull = fake_image_pull(run_state.frame_pixels);
    }
    p.progress = run_state.progress;
    p.startup_remaining_s = run_state.startup_remaining_s;
    p.startup_phase = run_state.startup_phase;
    p.file_name = run_state.current_file_name;
    {
        std::lock_guard<std::mutex> hold(presented_mutex);
        presented.push_back(p);
    }
    // Noted after the snapshot is stored, so a test that sees "present" in the log also finds its
    // entry in fake_presented().
    fake_note("present");
    unlock_state();
}
