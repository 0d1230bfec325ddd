// SPDX-License-Identifier: MIT
// Display_state: the renderer thread's display record (layout, staging
// surfaces, font, OpenGL context) and the routines that set up the layout.
// Everything here runs on the renderer thread with its OpenGL context current,
// except that the main thread writes the windowed layout before the renderer
// exists and frees the surfaces after it has ended.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

struct Display_state
{
    int area_width = 660;            // drawing space width, px
    int area_height = 660;           // QR area height, px
    int status_height = 45;          // status band height, px
    int status_margin = 5;           // strip inset inside the band, px, each side
    int window_width = 0;            // window size queried after a mode switch
    int window_height = 0;
    bool fullscreen_applied = false; // mode last applied (true: fullscreen)
    SDL_Surface* qr_surface = nullptr;     // 512 x 512 staging surface, owned
    SDL_Surface* status_surface = nullptr; // strip-sized staging surface, owned
    TTF_Font* font = nullptr;              // status text font, owned
    SDL_GLContext gl_context = nullptr;    // lives until the process ends
};

extern Display_state display_state;

// Sets the windowed layout numbers: 660, 660, 45, 5.
void set_windowed_layout();

// Renderer thread, context current: (re)makes the font and both surfaces.
void init_drawing_resources();

// Renderer thread, state lock held: switches the window mode to
// fullscreen_requested, takes the new layout, remakes font and surfaces.
void apply_window_mode(SDL_Window* win);

void set_projection();
void set_viewport();
