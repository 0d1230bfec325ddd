// SPDX-License-Identifier: MIT
// The renderer thread "RendererThr": display set-up, then the file list in
// passes, one sequencer step and one presented frame per frame period.
#pragma once

// Renderer thread, takes the state lock itself. The SDL thread function:
// ignores data, returns 0 after setting quit_requested when the transmission
// has ended or a quit was requested.
int renderer_thread_main(void* data);

// Renderer thread, state lock held by the tick; pure. Progress of the data
// phase shown at a tick: frames_shown / (total - 1),
// at most 1, and 0 when total is 1 or less.
double data_progress(int frames_shown, int total);
