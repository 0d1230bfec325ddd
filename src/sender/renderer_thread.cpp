// SPDX-License-Identifier: MIT
// The renderer thread's schedule: passes over the file list, the startup
// clock of each file, and ticks paced by frame_period_ms.
// A tick is taken at the first turn at least one period after the previous
// tick's reading; time lost to a long step (the pause after a file) is not
// made up. Every turn sleeps about 1 ms, which sets the pacing resolution.
// Drawing belongs to the display code; this file only decides when. Its functions
// other than data_progress run on the renderer thread only, checked with asserts.

#include "sender/renderer_thread.h"

#include "framegen/qr_frame_producer.h"
#include "sender/file_sequencer.h"
#include "sender/presentation.h"
#include "sender/run_settings.h"
#include "sender/run_state.h"

#include <atomic>
#include <cassert>

#ifndef NDEBUG
// The thread running renderer_thread_main (0 when none runs), for the checks
// of the renderer's own functions below. Written by that thread as it starts
// and as it ends.
static std::atomic<SDL_threadID> renderer_id{0};

static bool is_renderer_thread()
{
    return renderer_id.load(std::memory_order_relaxed) == SDL_ThreadID();
}
#endif

double data_progress(int frames_shown, int total)
{
    double progress = 0.0;
    if (total > 1) {
        progress = static_cast<double>(frames_shown) / static_cast<double>(total - 1);
    }
    if (progress > 1.0) {
        progress = 1.0;
    }
    return progress;
}

// Renderer thread, takes the lock. Starts a pass: the first step and its
// presentation. Returns the clock reading that the first tick counts from.
static double start_pass()
{
    assert(is_renderer_thread() && "start_pass runs on the renderer thread");
    double last_tick_ms = now_ms();
    lock_state();
    run_state.renderer_running = true;
    run_state.frames_shown = 0;
    if (step_file_sequencer() != Step_result::frame_ready) {
        // Any image the fields still name belongs to a released producer.
        run_state.frame_pixels = nullptr;
        run_state.frame_side = 0;
    }
    present_frame();
    unlock_state();
    // The first file's startup is timed from its first presented frame.
    run_state.phase_start_ms = now_ms();
    return last_tick_ms;
}

// Renderer thread, no lock (these fields are the renderer's alone). Counts the
// startup phase down and, once its time is up and a producer is held, ends it.
static void advance_startup_clock()
{
    assert(is_renderer_thread() && "advance_startup_clock runs on the renderer thread");
    double const startup_s = static_cast<double>(run_settings.startup_seconds);
    double elapsed_s = (now_ms() - run_state.phase_start_ms) / 1000.0;
    run_state.progress = elapsed_s / startup_s;
    double remaining_s = startup_s - elapsed_s;
    run_state.startup_remaining_s = remaining_s < 0.0 ? 0.0 : remaining_s;
    if (now_ms() >= run_state.phase_start_ms + startup_s * 1000.0 &&
        run_state.producer != nullptr) {
        run_state.startup_phase = false;
        run_state.producer->tell_no_more_generating_header();
    }
}

// Renderer thread, takes the lock for the whole tick, including any pause
// inside the step and the presentation.
static void tick()
{
    assert(is_renderer_thread() && "tick runs on the renderer thread");
    lock_state();
    if (!run_state.startup_phase) {
        assert(run_state.producer != nullptr && "data phase without a producer");
        int total = run_state.producer->tell_how_much_frames_will_be_generated();
        run_state.progress = data_progress(run_state.frames_shown, total);
    }
    Step_result result = step_file_sequencer();
    if (!run_state.startup_phase) {
        run_state.frames_shown += 1;
    }
    if (result == Step_result::frame_ready) {
        present_frame();
    } else if (result == Step_result::all_done) {
        run_state.renderer_running = false;
    }
    unlock_state();
}

// Renderer thread, no lock: the producer and file_index are the renderer's.
static void end_pass()
{
    assert(is_renderer_thread() && "end_pass runs on the renderer thread");
    delete run_state.producer;
    run_state.producer = nullptr;
    run_state.file_index = 0;
}

int renderer_thread_main(void* /*data*/)
{
#ifndef NDEBUG
    renderer_id.store(SDL_ThreadID(), std::memory_order_relaxed);
#endif
    init_display();
    do {
        double last_tick_ms = start_pass();
        while (run_state.renderer_running && !run_state.quit_requested) {
            if (run_state.startup_phase) {
                advance_startup_clock();
            }
            if (now_ms() - last_tick_ms >= run_settings.frame_period_ms) {
                last_tick_ms = now_ms();
                tick();
            }
            SDL_Delay(1);
        }
        end_pass();
    } while (run_state.looping && !run_state.quit_requested);

    // This write is how the end of a transmission reaches the main thread.
    lock_state();
    run_state.quit_requested = true;
    unlock_state();
#ifndef NDEBUG
    renderer_id.store(0, std::memory_order_relaxed);
#endif
    return 0;
}
