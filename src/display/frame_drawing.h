// SPDX-License-Identifier: MIT
// Drawing the current QR frame and the status strip, and presenting it.
#pragma once

// Renderer thread: draws an image of width x height gray bytes as a centred
// square, then the status strip. pixels may be null when a side is 0.
void draw_frame(int width, int height, char const* pixels);

// Renderer thread: applies a pending window-mode change, draws the current
// frame and swaps buffers, all under the state lock (taken recursively).
void present_frame();

// Renderer thread, first action: creates the OpenGL context and drawing
// resources and draws once. Ends the process (status 0) when there is no display.
void init_display();
