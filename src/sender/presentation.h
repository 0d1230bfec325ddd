// SPDX-License-Identifier: MIT
// The renderer thread's presentation: the OpenGL context on the sender
// window, window-mode switches, and each drawing put on screen. The renderer
// loop calls init_display and present_frame through this header only; the
// program links this file's implementation, the engine's tests a stand-in.
#pragma once

// Renderer thread, first action; no lock. Creates the OpenGL context and the
// drawing resources and draws once, without presenting. Ends the process
// (status 0) when there is no display.
void init_display();

// Renderer thread; state lock held by the caller, taken once more here
// (recursively). Applies a pending window-mode change, draws the current
// frame and the status strip and swaps buffers. Without an OpenGL context it
// draws nothing.
void present_frame();

// Renderer thread; pure, no lock needed. True when driver is one of SDL's
// stand-ins without a screen ("offscreen", "dummy") and requested (SDL's
// SDL_VIDEODRIVER, a comma-separated list, may be null) does not name it.
bool is_stand_in_video_driver(char const* driver, char const* requested);
