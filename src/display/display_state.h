// SPDX-License-Identifier: MIT
// Display_state: the renderer thread's display record (layout, staging
// surfaces, font, OpenGL context) and the routines that set up the layout.
// Everything here runs on the renderer thread with its OpenGL context current,
// except that the main thread writes the windowed layout before the renderer
// exists and frees the surfaces after it has ended. What the display needs of
// the program (the font's folder, the window mode) comes in as parameters.
//
// Pixel images reach OpenGL through two 32-bit staging surfaces whose masks
// put SDL's alpha byte first in memory; the drawing code writes the four bytes
// of each pixel directly and OpenGL reads them as R, G, B, A. Nothing here
// goes through SDL's colour mapping.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>
#include <string>

// Side of qr_surface in pixels; the largest frame image that can be drawn.
constexpr int qr_surface_side = 512;

struct Display_state
{
    // --- Layout: written by the main thread before the renderer exists, then
    //     by the renderer thread alone (apply_window_mode, state lock held)
    int area_width = 660;            // drawing space width, px
    int area_height = 660;           // QR area height, px
    int status_height = 45;          // status band height, px
    int status_margin = 5;           // strip inset inside the band, px, each side
    int window_width = 0;            // window size queried after a mode switch, px
    int window_height = 0;           // likewise
    bool fullscreen_applied = false; // mode last applied (true: fullscreen)

    // --- Renderer thread only; the main thread frees the surfaces after it ended
    SDL_Surface* qr_surface = nullptr;     // 512 x 512 staging surface, owned
    SDL_Surface* status_surface = nullptr; // strip-sized staging surface, owned
    TTF_Font* font = nullptr;              // status text font, owned
    SDL_GLContext gl_context = nullptr;    // lives until the process ends
};

extern Display_state display_state;

// Main thread, before the renderer thread exists; no lock. Sets the windowed
// layout numbers: 660, 660, 45, 5.
void set_windowed_layout();

// Renderer thread; no lock needed (touches no shared state). A new w x h
// staging surface with masks R 0xFF000000, G 0x00FF0000, B 0x0000FF00,
// A 0x000000FF, or null when SDL cannot make it. The caller owns it.
SDL_Surface* make_staging_surface(int w, int h);

// Renderer thread, context current; lock as the caller holds it. Makes the
// font, opened from program_dir (which ends where the file name begins), and
// both surfaces for the current layout; the previous ones must be gone.
void init_drawing_resources(std::string const& program_dir);

// Renderer thread; lock as the caller holds it. Takes the layout of a window
// mode: fullscreen, the area fills window_width x window_height less the
// status band; windowed, the windowed numbers whatever the window's size.
void take_mode_layout(bool fullscreen);

// Renderer thread, context current; lock as the caller holds it. Releases the
// font and both surfaces and makes them again for the current layout.
void remake_drawing_resources(std::string const& program_dir);

// Renderer thread, context current; lock as the caller holds it. Projection
// box 0..area_width by 0..area_height + status_height.
void set_projection();

// Renderer thread, context current; lock as the caller holds it. Projection,
// then the viewport of the layout (never the window's size), model-view selected.
void set_viewport();
