// SPDX-License-Identifier: MIT
// Drawing one picture: the QR frame as a centred square and the status strip
// above it. The pure functions (the square's geometry, the staging copy of the
// image) are declared here so that they can be checked without a display.
// Presenting the picture and setting up the display belong to the renderer.
#pragma once

#include "display/status_strip.h"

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

// Renderer thread, context current; no lock needed (draws what it is given).
// Draws an image of width x height gray bytes as a centred square, then the
// status strip showing strip. pixels may be null when a side is 0; an image
// larger than 512 on a side is not drawn.
void draw_frame(int width, int height, char const* pixels, Status_strip_values const& strip);
