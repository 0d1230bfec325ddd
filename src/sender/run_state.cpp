// SPDX-License-Identifier: MIT
// The shared run state, its lock, the window handle and the clock.
// lock_state/unlock_state are bare wrappers: the main thread calls them on
// every turn of its event loop and the renderer once per frame, so in a
// release build they do nothing beyond the mutex call and the one failure
// message. With asserts on they also keep who holds the lock and how deep,
// for state_lock_held().

#include "sender/run_state.h"

#include <cassert>
#include <cstdio>
#include <ctime>

Run_state run_state;
SDL_mutex* state_lock = nullptr;
SDL_Window* sender_window = nullptr;

#ifndef NDEBUG
// The holder of state_lock (0 when free) and how many levels it has taken.
// Both are written only by the holder, right after it takes the lock and
// right before it lets go; lock_owner is atomic because the other thread
// reads it to find that it is not the holder. No thread has the id 0.
static std::atomic<SDL_threadID> lock_owner{0};
static int lock_depth = 0;

bool state_lock_held()
{
    return lock_owner.load(std::memory_order_relaxed) == SDL_ThreadID() && lock_depth > 0;
}
#endif

// Main or renderer thread; takes one level of the recursive lock.
bool lock_state()
{
    if (SDL_LockMutex(state_lock) != 0) {
        std::fputs("Couldn't lock mutex\n", stderr);
        return false;
    }
#ifndef NDEBUG
    lock_owner.store(SDL_ThreadID(), std::memory_order_relaxed);
    ++lock_depth;
#endif
    return true;
}

// Main or renderer thread; releases one level of the lock. The release is not checked.
bool unlock_state()
{
#ifndef NDEBUG
    // Without a lock, lock_state failed and its caller still unlocks: nothing to undo.
    assert((state_lock == nullptr || state_lock_held()) && "unlock_state without the lock");
    if (state_lock_held() && --lock_depth == 0) {
        lock_owner.store(0, std::memory_order_relaxed);
    }
#endif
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
