// SPDX-License-Identifier: MIT
// The sender window: start-up of SDL and the window, the renderer thread,
// and the teardown in the one safe order (thread joined before the lock,
// the surfaces and the window go). The main thread never draws: the OpenGL
// context and every drawing belong to the renderer thread.

#include "sender/sender_window.h"

#include "display/display_state.h"
#include "sender/renderer_thread.h"
#include "sender/run_state.h"

#include <cstdio>

// Set by start_renderer_thread, waited for at teardown; none if not started.
static SDL_Thread* renderer_thread = nullptr;

void start_renderer_thread()
{
    state_lock = SDL_CreateMutex();
    if (state_lock == nullptr) {
        std::printf("Couldn't create mutex\n");
        std::fflush(stdout);
        return;
    }
    renderer_thread = SDL_CreateThread(renderer_thread_main, "RendererThr", nullptr);
    if (renderer_thread == nullptr) {
        char const* reason = SDL_GetError();
        std::printf("\nSDL_CreateThread failed: %s\n", reason);
        std::fflush(stdout);
    }
}

void close_window()
{
    if (display_state.qr_surface != nullptr) {
        SDL_FreeSurface(display_state.qr_surface);
        display_state.qr_surface = nullptr;
    }
    if (display_state.status_surface != nullptr) {
        SDL_FreeSurface(display_state.status_surface);
        display_state.status_surface = nullptr;
    }
    SDL_DestroyWindow(sender_window);
    sender_window = nullptr;
    SDL_Quit();
}

// Main thread, no lock: the renderer reads renderer_running without it.
static void tear_down()
{
    run_state.renderer_running = false;
    SDL_WaitThread(renderer_thread, nullptr);
    renderer_thread = nullptr;
    SDL_DestroyMutex(state_lock);
    state_lock = nullptr;
    close_window();
}

void run_sender_window()
{
    set_windowed_layout();
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        char const* reason = SDL_GetError();
        std::fprintf(stderr, "SDL could not initialize! SDL Error: %s\n", reason);
    }
    sender_window =
        SDL_CreateWindow("Optical file transfer upload", SDL_WINDOWPOS_CENTERED_DISPLAY(0),
                         SDL_WINDOWPOS_CENTERED_DISPLAY(0), 660, 705,
                         SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (sender_window == nullptr) {
        char const* reason = SDL_GetError();
        std::fprintf(stderr, "Window could not be created! SDL Error: %s\n", reason);
    }
    start_renderer_thread();
    run_event_loop();
    tear_down();
}
