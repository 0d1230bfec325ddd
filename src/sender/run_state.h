// SPDX-License-Identifier: MIT
// Run_state: the changing state of one run, shared by the main thread and the
// renderer thread under one recursive lock, state_lock.
//
// Lock rules. Once the renderer thread exists the main thread touches only
// quit_requested, fullscreen_requested and looping (each under the lock, one
// short critical section per access) and renderer_running (cleared without
// the lock at teardown). Every other field belongs to the renderer thread.
// quit_requested, looping and renderer_running are atomic because the
// renderer reads them without the lock. The renderer holds the lock for each
// whole tick: step_file_sequencer, present_frame and apply_window_mode run
// only under it, and check so with state_lock_held() in builds with asserts.
#pragma once

#include <SDL.h>
#include <atomic>
#include <cstdint>
#include <string>

class Qr_frame_producer;

struct Run_state
{
    // --- Shared, atomic: written under state_lock, except renderer_running, which the
    //     main thread clears without it at teardown; read by the renderer without it
    std::atomic<bool> quit_requested{false};  // run is to end; never cleared (both threads)
    std::atomic<bool> looping{false};         // start over after the last file; never cleared
    std::atomic<bool> renderer_running{true}; // this pass goes on (renderer; main at teardown)

    // --- Written by the main thread under state_lock; read by the renderer under it
    bool fullscreen_requested = false; // wanted window mode (key f)

    // --- Renderer thread only
    bool startup_phase = true;             // current file shows header frames
    int32_t file_index = 0;                // index into run_settings.file_names
    Qr_frame_producer* producer = nullptr; // current file's producer, owned
    int32_t frames_produced = 0;           // pulls from the current producer
    int32_t frames_shown = 0;              // data-phase ticks of the current file
    double phase_start_ms = 0.0;           // now_ms() when the startup phase began
    double progress = 0.0;                 // 0..1, drawn in the status strip
    double startup_remaining_s = 0.0;      // seconds of startup left, >= 0
    char* frame_pixels = nullptr;          // current image, owned by the producer
    int32_t frame_side = 0;                // its width and height in pixels
    std::string current_file_name;         // file_names entry being sent, as typed
    int32_t files_opened = 0;              // files that opened for sending, all passes;
                                           // read by main once the renderer has ended
};

extern Run_state run_state;

// The one lock of the program, recursive; created by start_renderer_thread.
extern SDL_mutex* state_lock;

// The sender window: opened and destroyed by the main thread, used by the
// renderer thread for its OpenGL context, size queries, swaps and mode switches.
extern SDL_Window* sender_window;

// Main or renderer thread. Take and release one level of state_lock. lock_state reports a refused
// lock with "Couldn't lock mutex\n" and returns false; unlock_state returns true. With asserts on
// they also record the holder and its depth, and unlock_state checks that the caller holds it.
bool lock_state();
bool unlock_state();

// Main or renderer thread. Whether the calling thread holds state_lock, from the record that
// lock_state and unlock_state keep. For assert() only: with NDEBUG nothing is recorded and the
// function does not exist, so the lock costs no more than the mutex call.
bool state_lock_held();

// Main or renderer thread, no lock. Monotonic clock in whole milliseconds, as
// a double; only differences matter.
double now_ms();
