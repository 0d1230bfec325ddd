// SPDX-License-Identifier: MIT
// Pictures in: every input (a video file, an image, a directory of images or a
// V4L2 camera) becomes a stream of upright 8-bit gray frames. All of it goes
// through FFmpeg's libraries, so one path reads MP4, MKV, WebM, PNG, JPEG and
// PGM alike; frames are converted to gray exactly once, here, and turned
// upright from the stream's display matrix (phones store rotation there).
// This file does not decode QR codes and does not know about threads beyond
// honouring a stop flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qrbeam::receiver {

struct Input_source
{
    std::string path; // as given, or directory + "/" + entry
    bool is_camera;   // a character device: opened as a V4L2 camera
    bool is_live;     // frames come in real time: dropped rather than waited for
};

// An upright gray frame, rows back to back (stride == width).
struct Gray_frame
{
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
    double time_s = -1; // presentation time from the stream's start; -1 when unknown
};

// Expands the command line's inputs in order: a directory becomes its image
// files (by extension, sorted by name, not recursive); a V4L2 device becomes
// a camera; anything else is kept. A path that does not exist, a directory
// that cannot be listed or another device (/dev/zero) adds a line to
// `errors` and is left out.
std::vector<Input_source> expand_inputs(std::vector<std::string> const& paths,
                                        std::vector<std::string>& errors);

// Reads `source` to its end, handing each frame to `on_frame`, which may keep
// it (moved) and returns false to stop early. `stop` is polled, also inside
// blocking reads and while a named pipe waits for its writer, so a camera or
// a pipe stops promptly. Returns false with a one-line `error` when the
// input cannot be opened or breaks off; frames delivered before that stand.
// A stop before a named pipe's writer came gives false with no error.
// Calling thread only.
bool read_gray_frames(Input_source const& source, std::function<bool(Gray_frame&&)> const& on_frame,
                      std::atomic<bool> const& stop, std::string& error);

// Turns `frame` by a multiple of 90 degrees counter-clockwise, after an
// optional left-right mirror; what a display matrix asks for.
void make_upright(Gray_frame& frame, int ccw_degrees, bool mirror);

} // namespace qrbeam::receiver
