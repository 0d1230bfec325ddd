// SPDX-License-Identifier: MIT
// The status strip above the QR square: one line of text (a startup countdown
// or the share of data frames shown) over a coloured bar. Building the strip's
// image is kept apart from uploading it, so the image can be made and checked
// on surfaces in memory without any OpenGL context. The values shown come in
// a Status_strip_values record; this code reads no state of the run.
#pragma once

#include <SDL.h>
#include <string>

// What the status strip shows, copied by the caller from the run's state.
struct Status_strip_values
{
    bool startup_phase = false;       // countdown (true) or data progress (false)
    double startup_remaining_s = 0.0; // seconds of startup left, >= 0
    double progress = 0.0;            // 0..1: the bar's length, and the percentage
    std::string file_name;            // the file being sent, as typed
};

// Renderer thread; pure, no lock needed. The last path component of name,
// split at the last '/' or '\'; a name ending in a separator gives that
// separator alone; a name without one comes back unchanged.
std::string base_name(std::string name);

// Renderer thread; pure, no lock needed. Cuts name (bytes, not characters) to
// area_width * 20 / 660 bytes plus ".." when it is longer than that, stepping
// back to the start of a UTF-8 character that the limit would split.
std::string shorten_name(std::string const& name, int area_width);

// Renderer thread; pure, no lock needed. The strip's text: in the startup phase
// "Startup sequence for NAME : S.Ss", else "NAME : P.PP%", NAME being the base
// name of file_name shortened for area_width; numbers in the classic locale.
std::string status_line(bool startup_phase, double startup_remaining_s, double progress,
                        std::string const& file_name, int area_width);

// Renderer thread; no lock needed (works on the given surfaces only). Makes the
// strip image in strip, a 32-bit staging surface: white, then the bar of the
// mode for progress (0..1), then every pixel of index exactly 1 of text (an
// 8-bit image, may be null) centred and clipped to the strip, in the text
// colour of the mode.
void build_status_image(SDL_Surface* strip, SDL_Surface* text, bool startup_phase, double progress);

// Renderer thread, context current; no lock needed (draws what it is given).
// Builds the strip showing values and draws it as a textured quad in the
// status band. Does nothing without a status surface; draws no text without a
// font.
void draw_status_strip(Status_strip_values const& values);
