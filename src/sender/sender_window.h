// SPDX-License-Identifier: MIT
// The sender window: the main thread's share of a run. It opens the window,
// starts the renderer thread, turns events into requests in run_state, and
// tears everything down once a quit has been requested.
#pragma once

// Main thread, no lock held on entry. Runs the whole transmission: layout,
// SDL, window, renderer thread, event loop, teardown. Failures are reported
// and start-up goes on.
void run_sender_window();

// Main thread, before any other thread exists. Creates state_lock, then the
// renderer thread; without a lock no thread is started.
void start_renderer_thread();

// Main thread, after the renderer thread has ended. Frees the staging
// surfaces, destroys the window and shuts SDL down.
void close_window();

// Main thread, takes the lock for each single read or write, never while it
// polls. Handles events until quit_requested is set, whoever set it; events
// queued behind a quit request are left unhandled. Sleeps about 1 ms
// whenever the queue is empty.
void run_event_loop();
