// SPDX-License-Identifier: MIT
// Drawing the current QR frame and the status strip, and presenting it.
// The pure parts (the square's geometry, the staging copy of the image, the
// test for SDL's stand-in video drivers) are declared here so that they can be
// checked without a display.
#pragma once

#include <SDL.h>

// Where the QR square lies in the drawing space, in single precision as drawn.
struct Square_geometry
{
    float x0;   // left edge
    float y0;   // lower edge
    float side; // S, 0.7 of the QR area's short side
    float x1;   // x0 + S
    float y1;   // y0 + S
};

// Renderer thread; pure, no lock needed. The square for a QR area of
// area_width x area_height: side 0.7 of the shorter side, centred.
Square_geometry square_geometry(int area_width, int area_height);

// Renderer thread; no lock needed (works on the given surface only). Locks the
// 32-bit surface, sets every byte to 127, copies the width x height gray image
// into its top left corner (each gray level into all four bytes of a pixel)
// and unlocks it. An image that does not fit the surface, or has no pixels,
// is not copied. Returns whether the image was copied.
bool fill_qr_surface(SDL_Surface* surface, int width, int height, char const* pixels);

// Renderer thread; pure, no lock needed. True when driver is one of SDL's
// stand-ins without a screen ("offscreen", "dummy") and requested (SDL's
// SDL_VIDEODRIVER, a comma-separated list, may be null) does not name it.
bool is_stand_in_video_driver(char const* driver, char const* requested);

// Renderer thread, context current; state lock held when called through
// present_frame, not from init_display. Draws an image of width x height gray
// bytes as a centred square, then the status strip. pixels may be null when a
// side is 0; an image larger than 512 on a side is not drawn.
void draw_frame(int width, int height, char const* pixels);

// Renderer thread; takes the state lock itself (recursively). Applies a pending
// window-mode change, draws the current frame and swaps buffers. Without an
// OpenGL context it draws nothing.
void present_frame();

// Renderer thread, first action; no lock. Creates the OpenGL context and
// drawing resources and draws once. Ends the process (status 0) when there is
// no display.
void init_display();
