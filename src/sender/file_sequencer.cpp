// SPDX-License-Identifier: MIT
// The file sequencer. It keeps no state of its own: everything lives in
// run_settings and run_state, so the renderer can restart a pass by
// releasing the producer and setting file_index back to 0.
// A file is only tested for opening here; reading it is the producer's job.
// The test never blocks (the state lock is held): pipes and devices are
// recognised without being read, and skipped like a missing file.

#include "sender/file_sequencer.h"

#include "framegen/qr_frame_producer.h"
#include "sender/run_settings.h"
#include "sender/run_state.h"

#include <cassert>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

char const path_separator[] = "/";

void (*file_end_pause)(Uint32 ms) = SDL_Delay;

// Renderer thread, state lock held: destructor, free, producer none.
static void release_producer()
{
    delete run_state.producer;
    run_state.producer = nullptr;
}

// Renderer thread, state lock held: the current file is done with (ended or
// skipped); the next step starts the file after it.
static void move_to_next_file()
{
    release_producer();
    run_state.file_index += 1;
    run_state.frames_produced = 0;
    run_state.frames_shown = 0;
    run_state.startup_phase = true;
    run_state.phase_start_ms = now_ms();
}

// Renderer thread, state lock held.
static bool is_past_last_file()
{
    return run_state.file_index >= static_cast<int>(run_settings.file_names.size());
}

// What the test-open found.
enum class Test_open
{
    opens,      // opens for reading: a regular file, or a directory (the producer reports it)
    fails,      // does not open for reading: missing, no permission, ...
    not_a_file, // a pipe, socket or device: never read, since a pipe may block for good
};

// Renderer thread, state lock held, so it must not block: a pipe, socket or
// device is recognised by stat and never opened; the open that follows cannot
// wait for a writer either (O_NONBLOCK), should the name change in between.
static Test_open test_open(std::string const& path)
{
    auto is_file_or_dir = [](struct stat const& st) {
        return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
    };
    struct stat st
    {
    };
    if (stat(path.c_str(), &st) == 0 && !is_file_or_dir(st)) {
        return Test_open::not_a_file;
    }
    int const fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Test_open::fails;
    }
    bool const file_or_dir = fstat(fd, &st) == 0 && is_file_or_dir(st);
    close(fd);
    return file_or_dir ? Test_open::opens : Test_open::not_a_file;
}

// Renderer thread, state lock held: creates and informs the producer for the
// file at file_index. Returns false when the file does not open for reading
// or is not a file (a pipe, a device); it has then been reported and skipped.
static bool start_file()
{
    std::string const& name = run_settings.file_names[static_cast<size_t>(run_state.file_index)];
    run_state.producer = new Qr_frame_producer();

    // Only the first character decides; an empty name counts as relative.
    std::string dir = run_settings.working_dir;
    if (!name.empty() && name[0] == path_separator[0]) {
        dir.clear();
    }
    run_state.producer->set_external_file_info(name.c_str(), dir.c_str(),
                                               run_settings.frame_capacity,
                                               run_settings.max_error_percent / 100.0, 511);
    run_state.current_file_name = name;

    // An absolute name gives a path that starts with two slashes.
    std::string test_path = dir + path_separator + name;
    switch (test_open(test_path)) {
    case Test_open::opens:
        run_state.files_opened += 1;
        return true;
    case Test_open::fails:
        std::fprintf(stderr, "File %s does not exist!\n", test_path.c_str());
        break;
    case Test_open::not_a_file:
        std::fprintf(stderr, "File %s is not a regular file (a pipe or a device), skipped!\n",
                     test_path.c_str());
        break;
    }
    move_to_next_file();
    return false;
}

Step_result step_file_sequencer()
{
    assert(state_lock_held() && "step_file_sequencer needs the state lock");
    if (is_past_last_file()) {
        release_producer();
        return Step_result::all_done;
    }
    if (run_state.frames_produced == 0 && run_state.producer == nullptr) {
        if (!start_file()) {
            return is_past_last_file() ? Step_result::all_done : Step_result::file_finished;
        }
    }
    if (run_state.producer == nullptr) {
        // Only a caller that released the producer itself mid-file gets here
        // (the renderer does, but only when a quit ends the pass, and no step
        // follows). Nothing has ended, so frame_ready; nothing is pulled, so the
        // image fields still name the released producer's last image.
        return Step_result::frame_ready;
    }
    int pulled = run_state.producer->produce_next_qr_grayscale_image_to_mem(&run_state.frame_pixels,
                                                                            &run_state.frame_side);
    run_state.frames_produced += 1;
    if (pulled != 1) {
        return Step_result::frame_ready;
    }
    // The last frame was drawn before this step; it stays on screen while
    // the lock is held through the pause.
    file_end_pause(3000);
    move_to_next_file();
    return Step_result::file_finished;
}
