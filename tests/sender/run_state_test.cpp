// SPDX-License-Identifier: MIT
// The state lock and the clock: the lock is recursive, frees only after the
// outer release and knows its holder at every depth; a lock that does not
// exist is reported and the caller goes on; now_ms counts whole milliseconds
// of the monotonic clock.

#include "sender/run_state.h"

#include <cmath>
#include <ctime>
#include <gtest/gtest.h>

namespace {

int try_lock_from_other_thread()
{
    int result = -2;
    SDL_Thread* t = SDL_CreateThread(
        [](void* out) {
            int r = SDL_TryLockMutex(state_lock);
            if (r == 0) {
                SDL_UnlockMutex(state_lock);
            }
            *static_cast<int*>(out) = r;
            return 0;
        },
        "Other", &result);
    SDL_WaitThread(t, nullptr);
    return result;
}

TEST(State_lock, IsRecursiveAndFreeOnlyAfterTheOuterRelease)
{
    state_lock = SDL_CreateMutex();
    ASSERT_NE(state_lock, nullptr);
    EXPECT_TRUE(lock_state());
    EXPECT_TRUE(lock_state()); // as present_frame does inside a tick
    EXPECT_TRUE(unlock_state());
    EXPECT_EQ(try_lock_from_other_thread(), SDL_MUTEX_TIMEDOUT);
    EXPECT_TRUE(unlock_state());
    EXPECT_EQ(try_lock_from_other_thread(), 0);
    SDL_DestroyMutex(state_lock);
    state_lock = nullptr;
}

#ifndef NDEBUG
bool held_by_other_thread()
{
    bool held = true;
    SDL_Thread* t = SDL_CreateThread(
        [](void* out) {
            *static_cast<bool*>(out) = state_lock_held();
            return 0;
        },
        "Other", &held);
    SDL_WaitThread(t, nullptr);
    return held;
}
#endif

// The record behind the lock checks: the holder is known at every depth, to
// itself only, until its outer release.
TEST(State_lock, KnowsItsHolderAtEveryDepth)
{
#ifdef NDEBUG
    FAIL() << "assert() is compiled out of this build: configure with QRBEAM_ASSERTS on";
#else
    state_lock = SDL_CreateMutex();
    ASSERT_NE(state_lock, nullptr);
    EXPECT_FALSE(state_lock_held());
    lock_state();
    lock_state();
    unlock_state();
    EXPECT_TRUE(state_lock_held()) << "one level is still taken";
    EXPECT_FALSE(held_by_other_thread());
    unlock_state();
    EXPECT_FALSE(state_lock_held());
    SDL_DestroyMutex(state_lock);
    state_lock = nullptr;
#endif
}

TEST(State_lock, AMissingLockIsReportedAndTheCallerGoesOn)
{
    ASSERT_EQ(state_lock, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(lock_state());
    EXPECT_TRUE(unlock_state());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't lock mutex\n");
}

long long monotonic_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TEST(Now_ms, WholeMillisecondsOfTheMonotonicClock)
{
    double previous = now_ms();
    for (int i = 0; i < 1000; ++i) {
        long long before = monotonic_ms();
        double t = now_ms();
        long long after = monotonic_ms();
        EXPECT_EQ(std::floor(t), t);
        EXPECT_GE(t, static_cast<double>(before));
        EXPECT_LE(t, static_cast<double>(after));
        EXPECT_GE(t, previous);
        previous = t;
    }
}

} // namespace
