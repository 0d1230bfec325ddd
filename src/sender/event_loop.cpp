// SPDX-License-Identifier: MIT
// The main thread's event loop: keys and window events become requests in
// run_state (quit, fullscreen, looping); the renderer thread acts on them.
// Each access to a shared field is a critical section of its own, so the
// renderer, which holds the lock for a whole frame, waits at most one access.
// The loop sleeps about 1 ms whenever the queue is empty: a busy poll would
// hold a core and keep the renderer waiting for the lock.

#include "sender/run_state.h"
#include "sender/sender_window.h"

// Main thread, takes the lock.
static bool is_quit_requested()
{
    lock_state();
    bool quit = run_state.quit_requested;
    unlock_state();
    return quit;
}

// Main thread, takes the lock.
static void request_quit()
{
    lock_state();
    run_state.quit_requested = true;
    unlock_state();
}

// Main thread, takes the lock for the field it changes. Returns true when the
// event asks the loop to stop.
static bool handle_event(SDL_Event const& event)
{
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) {
        // Sets the request only; the loop ends at its next check.
        request_quit();
    }
    if (event.type == SDL_QUIT) {
        request_quit();
        return true;
    }
    if (event.type != SDL_KEYDOWN) {
        return false;
    }
    // The key code follows the keyboard layout; modifiers and repeats are
    // not looked at, so Shift+q quits and a held f toggles on every repeat.
    switch (event.key.keysym.sym) {
    case SDLK_ESCAPE:
    case SDLK_q:
        request_quit();
        return true;
    case SDLK_f:
        lock_state();
        run_state.fullscreen_requested = !run_state.fullscreen_requested;
        unlock_state();
        return false;
    case SDLK_l:
        lock_state();
        run_state.looping = true;
        unlock_state();
        return false;
    default:
        return false;
    }
}

void run_event_loop()
{
    bool stop = false;
    while (!stop) {
        stop = is_quit_requested();
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (is_quit_requested()) {
                // The event just taken, and any still queued, stay unhandled.
                stop = true;
                break;
            }
            if (handle_event(event)) {
                stop = true;
            }
        }
        if (!stop) {
            SDL_Delay(1);
        }
    }
}
