// SPDX-License-Identifier: MIT
// A scripted stand-in for Qr_frame_producer. Each producer records every call
// made on it, with its arguments, in one shared log, and answers from a script
// chosen by the file name it is told: the results of its pulls in order, the
// side of its images and the total it reports. Thread-safe, so a test thread
// may watch the log while the renderer thread runs.
#pragma once

#include <map>
#include <string>
#include <vector>

struct Fake_call
{
    int producer;     // serial number of the producer, from 1 in creation order
    std::string what; // "new", "info", "pull", "header_over", "total", "delete", or a note
    std::string name; // info: file name
    std::string dir;  // info: directory
    int capacity = 0; // info
    double error_fraction = 0.0; // info
    int max_side = 0;            // info
    int result = 0;              // pull, total: what was returned
};

struct Fake_script
{
    std::vector<int> pulls; // results of the pulls in order; 0 once they run out
    int side = 21;          // side of every image
    int total = 1;          // what tell_how_much_frames_will_be_generated returns
    // When 0 or more, pulls ignores the list: every header pull returns 0, and
    // after tell_no_more_generating_header this many data pulls return 0 and
    // the next returns 1, as a real producer's would.
    int data_frames = -1;
};

// Scripts by file name, and by the nth producer made for that name (from 1);
// an entry for (name, n) beats one for (name, 0), which serves every producer.
void fake_set_script(std::string const& name, Fake_script const& script, int nth = 0);

// Forgets all scripts and calls, and restarts the producer numbering.
void fake_reset();

// A copy of the log so far. fake_note() adds an entry of the test's own.
std::vector<Fake_call> fake_calls();
void fake_note(std::string const& what);

// Producers made and not yet deleted.
int fake_live_producers();

// The images a producer writes: byte 0 holds the producer's serial number,
// byte 1 the number of the pull (from 1), so a test can tell them apart.
int fake_image_producer(char const* pixels);
int fake_image_pull(char const* pixels);
