// SPDX-License-Identifier: MIT
// The renderer thread's presentation. This file is where the run's state meets
// the drawing: it reads run_state and run_settings (under the state lock where
// they are shared) and hands the display code the values it draws, the font's
// folder and the window; the display itself reads no state of the run. It does
// no drawing of its own: OpenGL calls stay in the display code.

#include "sender/presentation.h"

#include "display/display_state.h"
#include "display/frame_drawing.h"
#include "display/status_strip.h"
#include "sender/exit_status.h"
#include "sender/run_settings.h"
#include "sender/run_state.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Renderer thread; pure. True when the comma-separated list names driver,
// compared without regard to case as SDL does when it picks a driver.
bool list_names_driver(char const* list, char const* driver)
{
    std::size_t const len = std::strlen(driver);
    for (char const* at = list; at != nullptr && *at != '\0';) {
        char const* comma = std::strchr(at, ',');
        std::size_t const item = comma != nullptr ? std::size_t(comma - at) : std::strlen(at);
        if (item == len && SDL_strncasecmp(at, driver, len) == 0) {
            return true;
        }
        at = comma != nullptr ? comma + 1 : nullptr;
    }
    return false;
}

// Renderer thread; no lock. Ends the process with exit_no_display at once. The main
// thread is still polling events, so no static destructor and no SDL teardown
// may run under it: only the standard streams are flushed.
[[noreturn]] void end_process_without_display()
{
    std::fputs("Error in the number of the displays \n", stderr);
    std::fflush(nullptr);
    _exit(exit_no_display);
}

// Renderer thread; lock as the caller holds it. What the status strip shows now.
Status_strip_values current_strip_values()
{
    return {run_state.startup_phase, run_state.startup_remaining_s, run_state.progress,
            run_state.current_file_name};
}

// Renderer thread; lock as the caller holds it, context current. Draws the
// current frame image and the status strip.
void draw_current_frame()
{
    draw_frame(run_state.frame_side, run_state.frame_side, run_state.frame_pixels,
               current_strip_values());
}

// Renderer thread, state lock held, context current: switches the window to
// the mode of fullscreen_requested, then has the display take the layout of
// that mode and remake its font and surfaces for it.
void apply_window_mode(SDL_Window* win)
{
    assert(state_lock_held() && "apply_window_mode needs the state lock");
    Display_state& d = display_state;
    bool const fullscreen = run_state.fullscreen_requested;
    SDL_SetWindowFullscreen(win, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    SDL_ShowCursor(fullscreen ? SDL_DISABLE : SDL_ENABLE);
    SDL_GetWindowSize(win, &d.window_width, &d.window_height);
    take_mode_layout(fullscreen);
    remake_drawing_resources(run_settings.program_dir);
}

} // namespace

bool is_stand_in_video_driver(char const* driver, char const* requested)
{
    if (driver == nullptr) {
        return false;
    }
    bool const stand_in =
        SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0;
    return stand_in && !list_names_driver(requested, driver);
}

void present_frame()
{
    assert(state_lock_held() && "present_frame needs the state lock");
    lock_state();
    // Without a context there is nothing to draw into, and no mode to switch
    // that could be drawn in; the renderer's schedule and quitting go on.
    if (display_state.gl_context != nullptr) {
        if (run_state.fullscreen_requested != display_state.fullscreen_applied) {
            display_state.fullscreen_applied = run_state.fullscreen_requested;
            apply_window_mode(sender_window);
        }
        draw_current_frame();
        SDL_GL_SwapWindow(sender_window);
    }
    unlock_state();
}

void init_display()
{
    display_state.gl_context = SDL_GL_CreateContext(sender_window);
    if (display_state.gl_context == nullptr) {
        char const* const error = SDL_GetError();
        std::fprintf(stderr, "OpenGL context could not be created! SDL Error: %s\n", error);
    } else {
        init_drawing_resources(run_settings.program_dir);
        // The first drawing is never presented: no buffer swap here.
        draw_current_frame();
    }

    if (SDL_GetNumVideoDisplays() <= 0) {
        end_process_without_display();
    }
    // With no X or Wayland server SDL falls back to a driver that shows nothing;
    // sending into it would report success for a transmission nobody can see.
    if (is_stand_in_video_driver(SDL_GetCurrentVideoDriver(), SDL_GetHint(SDL_HINT_VIDEODRIVER))) {
        end_process_without_display();
    }
}
