// SPDX-License-Identifier: MIT
// The presentation's own logic, without a display: the recognition of SDL's
// stand-in video drivers, which decides whether the sender has a screen, and
// the lock check at the door of present_frame.
#include "sender/presentation.h"

#include <gtest/gtest.h>

namespace {

TEST(Presentation_DeathTest, PresentingWithoutTheStateLockStopsTheProgram)
{
#ifdef NDEBUG
    FAIL() << "assert() is compiled out of this build: configure with QRBEAM_ASSERTS on";
#else
    EXPECT_DEATH(present_frame(), "present_frame needs the state lock");
#endif
}

TEST(StandInVideoDriver, OnlyUnrequestedOffscreenAndDummyCount)
{
    struct Case
    {
        char const* driver;
        char const* requested;
        bool stand_in;
    };
    Case const cases[] = {
        {"x11", nullptr, false},
        {"wayland", nullptr, false},
        {"offscreen", nullptr, true}, // SDL's fallback with no X or Wayland server
        {"dummy", nullptr, true},
        {"offscreen", "", true},
        {"offscreen", "x11", true},
        {"offscreen", "offscreen", false}, // asked for by the user
        {"dummy", "DUMMY", false},         // SDL matches names without case
        {"offscreen", "x11,offscreen", false},
        {"offscreen", "offscreen2,x11", true},
        {"dummy", "dumm", true},
        {nullptr, nullptr, false}, // video not initialised: the display count decides
    };
    for (Case const& c : cases) {
        EXPECT_EQ(is_stand_in_video_driver(c.driver, c.requested), c.stand_in)
            << "driver " << (c.driver ? c.driver : "(none)") << ", SDL_VIDEODRIVER "
            << (c.requested ? c.requested : "(unset)");
    }
}

} // namespace
