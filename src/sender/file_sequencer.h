// SPDX-License-Identifier: MIT
// The file sequencer: moves the transmission forward by one frame per call,
// walking run_settings.file_names with one Qr_frame_producer per file.
#pragma once

#include <SDL.h>

// Result of one step; scoped, so held in an int (the default underlying type).
enum class Step_result
{
    frame_ready = 0,   // the producer wrote a new image, to be drawn
    file_finished = 1, // the file ended or was skipped; nothing new to draw
    all_done = 2       // no file is left in the list; nothing new to draw
};

// Recognises an absolute file name and joins a directory and a name.
extern char const path_separator[];

// The 3000 ms pause after a file's last frame; SDL_Delay. Tests point it
// elsewhere to keep the pause out of their running time.
extern void (*file_end_pause)(Uint32 ms);

// Renderer thread, state lock held by the caller (for the whole step,
// including the 3000 ms pause at the end of a file). Creates, informs and
// tests a producer when a file starts, skips a file that does not open or is
// a pipe or a device (without blocking on it), pulls one frame, and releases
// the producer when its file ends.
Step_result step_file_sequencer();
