// SPDX-License-Identifier: MIT
// Shared helpers of the sender's tests; see test_support.h.

#include "test_support.h"

#include "fake_display.h"
#include "fake_producer.h"
#include "format/sender_settings.h"
#include "framegen/qr_frame_producer.h"
#include "sender/file_sequencer.h"
#include "sender/run_settings.h"
#include "sender/run_state.h"

// Gives the sender's tests a known starting point and a readable record of what happened. The
// resets overwrite the global run_state and run_settings, and Engine_test builds on them with
// cleared fakes, two small files and a lock, then undoes its global changes in TearDown. call_log
// turns the recorded calls into strings a test can compare.
void reset_run_state()
{
    Run_state& s = run_state;
    delete s.producer;
    s.producer = nullptr;
    s.quit_requested = false;
    s.fullscreen_requested = false;
    s.looping = false;
    s.renderer_running = true;
    s.startup_phase = true;
    s.file_index = 0;
    s.frames_produced = 0;
    s.frames_shown = 0;
    s.phase_start_ms = 0.0;
    s.progress = 0.0;
    s.startup_remaining_s = 0.0;
    s.frame_pixels = nullptr;
    s.frame_side = 0;
    s.current_file_name.clear();
}

void reset_run_settings()
{
    Run_settings& s = run_settings;
    s.frame_capacity = qrbeam::format::sender_frame_capacity.default_value;
    s.target_fps = qrbeam::format::sender_fps.default_value;
    // Derived from target_fps, so it must follow that assignment; the default of 17 gives about
    // 58.8 ms.
    s.frame_period_ms = 1000.0 / s.target_fps;
    s.max_error_percent = qrbeam::format::sender_error_percent.default_value;
    s.startup_seconds = qrbeam::format::sender_startup_seconds.default_value;
    s.file_names.clear();
    s.working_dir.clear();
    s.program_dir.clear();
}

static void record_pause(Uint32 ms)
{
    fake_note("pause " + std::to_string(ms));
}

void Engine_test::SetUp()
{
    reset_run_state();
    reset_run_settings();
    // Comes after reset_run_state, because deleting a leftover producer there can itself be
    // logged.
    fake_reset();
    fake_display_reset();
    file_end_pause = record_pause;
    run_settings.working_dir = tmp.path;
    tmp.write("a.bin", qrbeam::test::random_bytes(11, 1));
    tmp.write("c.bin", qrbeam::test::random_bytes(11, 3));
    state_lock = SDL_CreateMutex();
    ASSERT_NE(state_lock, nullptr);
}

void Engine_test::TearDown()
{
    // The pointer is cleared as well, so that later code finds no lock instead of a destroyed one.
    SDL_DestroyMutex(state_lock);
    state_lock = nullptr;
    // Releases the producer while its files still exist: tmp is a member and goes only after
    // TearDown.
    reset_run_state();
    file_end_pause = SDL_Delay;
}

std::vector<std::string> call_log()
{
    std::vector<std::string> out;
    for (Fake_call const& c : fake_calls()) {
        // Producer number 0 marks a note, such as a pause, which is passed on without a number in
        // front.
        if (c.producer == 0) {
            out.push_back(c.what);
            continue;
        }
        std::string line = std::to_string(c.producer) + ":" + c.what;
        if (c.what == "info") {
            line += " " + c.name + "|" + c.dir;
        } else if (c.what == "pull" || c.what == "total") {
            line += "=" + std::to_string(c.result);
        }
        out.push_back(line);
    }
    return out;
}
