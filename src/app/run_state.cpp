// SPDX-License-Identifier: MIT
// The shared run state, its lock, the window handle and the clock.
// lock_state/unlock_state are bare wrappers: the main thread calls them on
// every turn of its event loop and the renderer once per frame, so they do
// nothing beyond the mutex call and the one failure message.

#include "run_state.h"

#include <cstdio>
#include <ctime>

Run_state run_state;
SDL_mutex* state_lock = nullptr;
SDL_Window* sender_window = nullptr;

// Main or renderer thread; takes one level of the recursive lock.
bool lock_state()
{
    if (SDL_LockMutex(state_lock) != 0) {
        std::fputs("Couldn't lock mutex\n", stderr);
        return false;
    }
    return true;
}

// Main or renderer thread; releases one level of the lock. The release is not checked.
bool unlock_state()
{
    SDL_UnlockMutex(state_lock);
    return true;
}

// Main or renderer thread, no lock. Whole milliseconds of the monotonic clock: the
// remainder below one millisecond is dropped before the sum is converted, so
// readings step by exactly 1.0. A monotonic clock keeps the frame pacing
// steady across wall-clock corrections.
double now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    int64_t ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    return static_cast<double>(ms);
}
