// SPDX-License-Identifier: MIT
// When a camera is ended: each case is a run of pipeline ticks with made-up
// times and receiver states, and the answer expected at each.
#include "receiver/recv_camera_stop.h"

#include <gtest/gtest.h>
#include <vector>

namespace qrbeam::receiver {
namespace {

// One call to the policy and its expected answer. The policy remembers earlier ticks, so a step
// has meaning only after the steps before it in its case.
struct Step
{
    Camera_tick tick; // now_s, reading_live, is_everything_written, transfers_seen
    // True while the input should go on being read, false once the camera is to be ended.
    bool keep;        // expected answer
};

// Steps run in order against one policy, with now_s rising from step to step.
struct Case
{
    char const* name;
    std::vector<Step> steps;
};

// Names for the two bool fields of a tick. The rows fill Camera_tick by position, so swapping
// reading_live and is_everything_written would still compile.
constexpr bool camera = true;
constexpr bool file = false;
constexpr bool written = true;
constexpr bool unfinished = false;

TEST(Camera_stop_policy, ends_a_camera_only_after_a_quiet_wait_with_everything_written)
{
    // A rise in transfers_seen is news even when everything is written, and the wait starts at the
    // next quiet tick. With the count going from 1 to 2 at 4 s, the wait runs from 5 s: 9.9 s is
    // 4.9 s in and reads on, 10 s is exactly 5 s in and ends the camera. The pairs just below and
    // at 5 s pin that inclusive limit.
    Case const cases[] = {
        {"a file is never ended", {{{0, file, written, 1}, true}, {{100, file, written, 1}, true}}},
        {"a camera that sees nothing is read on",
         {{{0, camera, unfinished, 0}, true}, {{3600, camera, unfinished, 0}, true}}},
        {"a camera with a transfer unfinished is read on",
         {{{0, camera, unfinished, 1}, true}, {{3600, camera, unfinished, 1}, true}}},
        {"the wait starts at the first tick with everything written and lasts 5 s",
         {{{0, camera, unfinished, 1}, true},
          {{1, camera, written, 1}, true},
          {{5.9, camera, written, 1}, true},
          {{6, camera, written, 1}, false},
          {{60, camera, written, 1}, false}}},
        {"a transfer seen and written between two ticks is news: the wait starts after it",
         {{{0, camera, written, 1}, true},
          {{1, camera, written, 1}, true},
          {{5.9, camera, written, 1}, true},
          {{6, camera, written, 1}, false}}},
        {"a new transfer during the wait starts it over",
         {{{0, camera, written, 1}, true},
          {{1, camera, written, 1}, true},
          {{4, camera, written, 2}, true},
          {{5, camera, written, 2}, true},
          {{9.9, camera, written, 2}, true},
          {{10, camera, written, 2}, false}}},
        {"an unfinished transfer during the wait starts it over once written",
         {{{0, camera, written, 1}, true},
          {{1, camera, written, 1}, true},
          {{3, camera, unfinished, 2}, true},
          {{4, camera, written, 2}, true},
          {{8.9, camera, written, 2}, true},
          {{9, camera, written, 2}, false}}},
        {"news after the camera was ended starts a new wait",
         {{{0, camera, written, 1}, true},
          {{1, camera, written, 1}, true},
          {{6, camera, written, 1}, false},
          {{7, camera, written, 2}, true},
          {{8, camera, written, 2}, true},
          {{13, camera, written, 2}, false}}},
        {"a file read between two cameras starts the wait over",
         {{{0, camera, written, 1}, true},
          {{1, camera, written, 1}, true},
          {{3, file, written, 1}, true},
          {{4, camera, written, 1}, true},
          {{8.9, camera, written, 1}, true},
          {{9, camera, written, 1}, false}}},
        {"transfers found in a file are news at the next camera tick",
         {{{0, file, written, 2}, true},
          {{1, camera, written, 2}, true},
          {{2, camera, written, 2}, true},
          {{6.9, camera, written, 2}, true},
          {{7, camera, written, 2}, false}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new policy for each case, so no wait or transfer count carries over. This is also why
        // one transfer already written at a case's first camera tick counts as news.
        Camera_stop_policy policy;
        // Exactly one call per step, since a call can change what the next one answers. EXPECT
        // lets the later steps run after a mismatch, and the printed time tells which step failed.
        for (Step const& s : c.steps) {
            EXPECT_EQ(policy.should_keep_reading(s.tick), s.keep) << "at " << s.tick.now_s << " s";
        }
    }
}

} // namespace
} // namespace qrbeam::receiver
