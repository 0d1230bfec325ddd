// SPDX-License-Identifier: MIT
// The display record, its two layouts and the drawing resources (font and
// staging surfaces) that go with a layout. A mode switch releases and remakes
// all resources at the new size rather than resizing them, so at most one font
// and one surface of each kind exist at any time. Creation failures of the
// surfaces are not reported here: the drawing code skips what is missing.
#include "display/display_state.h"

#include <SDL_opengl.h>
#include <cstdio>

Display_state display_state;

namespace {

constexpr char font_file_name[] = "NotoMono-Regular.ttf";
constexpr int font_points = 20;

// Renderer thread; lock as the caller holds it. Frees *surface if it exists.
void free_surface(SDL_Surface*& surface)
{
    if (surface != nullptr) {
        SDL_FreeSurface(surface);
        surface = nullptr;
    }
}

} // namespace

void set_windowed_layout()
{
    display_state.area_width = 660;
    display_state.area_height = 660;
    display_state.status_height = 45;
    display_state.status_margin = 5;
}

SDL_Surface* make_staging_surface(int w, int h)
{
    return SDL_CreateRGBSurface(0, w, h, 32, 0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu);
}

void init_drawing_resources(std::string const& program_dir)
{
    Display_state& d = display_state;
    if (TTF_Init() < 0) {
        std::fputs("Failed to initialize the SDL TTF module !", stderr);
    }

    // program_dir already ends where the file name begins (often in '/').
    std::string const path = program_dir + font_file_name;
    d.font = TTF_OpenFont(path.c_str(), font_points);
    if (d.font == nullptr) {
        std::fprintf(stderr, "Failed to open %s font file !\n", path.c_str());
    }

    d.qr_surface = make_staging_surface(qr_surface_side, qr_surface_side);
    d.status_surface = make_staging_surface(d.area_width - 2 * d.status_margin,
                                            d.status_height - 2 * d.status_margin);

    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void take_mode_layout(bool fullscreen)
{
    Display_state& d = display_state;
    if (fullscreen) {
        d.area_width = d.window_width;
        d.area_height = d.window_height - d.status_height;
    } else {
        set_windowed_layout();
    }
}

void remake_drawing_resources(std::string const& program_dir)
{
    Display_state& d = display_state;
    free_surface(d.status_surface);
    free_surface(d.qr_surface);
    if (d.font != nullptr) {
        TTF_CloseFont(d.font);
        d.font = nullptr;
    }
    init_drawing_resources(program_dir);
}

void set_projection()
{
    Display_state const& d = display_state;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, static_cast<double>(d.area_width), 0.0,
            static_cast<double>(d.area_height + d.status_height), 0.0, 1.0);
}

void set_viewport()
{
    Display_state const& d = display_state;
    set_projection();
    glViewport(0, 0, d.area_width, d.area_height + d.status_height);
    glMatrixMode(GL_MODELVIEW);
}
