// SPDX-License-Identifier: MIT
// Start-up: command line, clamping and the two directories.
// The parser lives only inside parse_command_line(), so it and its arguments
// are gone before the working directory is read. The program directory comes
// from the kernel's view of the executable, the folder the run path $ORIGIN
// names, where the font lies; argv[0] is only a fallback.

#include "sender/startup.h"

#include "format/sender_settings.h"
#include "sender/run_settings.h"
#include "sender/run_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tclap/CmdLine.h>
#include <unistd.h>
#include <vector>

static char const* const usage_message = "Give it a file to send as a set of QR frames.\n"
                                         "Keyboard shortcuts for the QR sender window:\n"
                                         "'f' - toggle fullscreen on/off\n"
                                         "'l' - permanently enable looping for this run\n"
                                         "'q', 'Esc' - quit\n ";

// Main thread, no lock. Rounds toward zero to a multiple of 5, silently: -7 gives -5, 47 gives 45.
static int32_t round_to_multiple_of_5(int32_t value)
{
    int32_t remainder = value % 5;
    if (remainder != 0) {
        value -= remainder;
    }
    return value;
}

// Main thread, no lock. The file list takes every word that no option matches, unknown options
// included. Such a word is reported as the parser reports an argument it
// cannot match, and ends the process with status 1. After "--" every word is
// a file name, and "-" alone is one too.
static void reject_unknown_options(TCLAP::CmdLine& cmd, std::vector<std::string> const& words)
{
    if (TCLAP::Arg::ignoreRest()) {
        return;
    }
    for (std::string const& word : words) {
        if (word.size() > 1 && word[0] == '-') {
            TCLAP::CmdLineParseException unknown("Couldn't find match for argument", word);
            try {
                cmd.getOutput()->failure(cmd, unknown);
            } catch (TCLAP::ExitException& done) {
                std::exit(done.getExitStatus());
            }
            std::exit(1);
        }
    }
}

void parse_command_line(int argc, char** argv)
{
    using qrbeam::format::sender_error_percent;
    using qrbeam::format::sender_fps;
    using qrbeam::format::sender_frame_capacity;
    using qrbeam::format::sender_startup_seconds;
    using std::to_string;
    TCLAP::CmdLine cmd(usage_message, ' ', QRBEAM_VERSION, true);
    TCLAP::ValueArg<int> qrsize_arg("q", "qrsize",
                                    "Bytes capacity of single QR frame, range " +
                                        to_string(sender_frame_capacity.min) + "-" +
                                        to_string(sender_frame_capacity.max),
                                    false, sender_frame_capacity.default_value, "int");
    TCLAP::ValueArg<int> fps_arg("s", "fpsvalue",
                                 "Target FPS, range " + to_string(sender_fps.min) + "-" +
                                     to_string(sender_fps.max),
                                 false, sender_fps.default_value, "int");
    TCLAP::ValueArg<int> error_arg("e", "percent_maxallowederror",
                                   "Maximum allowed error, range " +
                                       to_string(sender_error_percent.min) + "%-" +
                                       to_string(sender_error_percent.max) + "%",
                                   false, sender_error_percent.default_value, "int");
    TCLAP::ValueArg<int> startup_arg("t", "initialframetime",
                                     "Time duration(s) of the startup sequence - range " +
                                         to_string(sender_startup_seconds.min) + "-" +
                                         to_string(sender_startup_seconds.max) + "s",
                                     false, sender_startup_seconds.default_value, "int");
    TCLAP::SwitchArg looping_arg(
        "l", "looping", "Should send the file(s) in an infinite loop - repeat transmission", false);
    TCLAP::UnlabeledMultiArg<std::string> files_arg("fnames", "File list, space-separated", true,
                                                    "File/Space-separated list of files", false);
    cmd.add(qrsize_arg);
    cmd.add(fps_arg);
    cmd.add(error_arg);
    cmd.add(startup_arg);
    cmd.add(looping_arg);
    cmd.add(files_arg);

    cmd.parse(argc, argv);
    reject_unknown_options(cmd, files_arg.getValue());

    Run_settings& s = run_settings;
    s.file_names = files_arg.getValue();
    s.frame_capacity = qrsize_arg.getValue();
    s.target_fps = fps_arg.getValue();
    s.max_error_percent = error_arg.getValue();
    s.startup_seconds = startup_arg.getValue();
    run_state.looping = looping_arg.getValue();

    // The order of the clamps is the order of their warnings.
    s.frame_capacity =
        clamp_setting(s.frame_capacity, sender_frame_capacity.min, sender_frame_capacity.max);
    s.startup_seconds =
        clamp_setting(s.startup_seconds, sender_startup_seconds.min, sender_startup_seconds.max);
    s.target_fps = clamp_setting(s.target_fps, sender_fps.min, sender_fps.max);
    s.max_error_percent = clamp_setting(round_to_multiple_of_5(s.max_error_percent),
                                        sender_error_percent.min, sender_error_percent.max);

    s.frame_period_ms = 1000.0 / s.target_fps;
}

// Main thread, no lock. The prefix of path up to and including its last '/', or "" without one.
static std::string directory_part(std::string const& path)
{
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string program_dir_from(std::string const& exe_path, char const* argv0)
{
    std::string dir = directory_part(exe_path);
    if (!dir.empty()) {
        return dir;
    }
    return argv0 != nullptr ? directory_part(argv0) : std::string();
}

// Main thread, no lock. The resolved path of the running executable, or "" when it can't be read.
static std::string read_exe_path()
{
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) {
            return std::string();
        }
        if (static_cast<size_t>(n) < buf.size()) {
            return std::string(buf.data(), static_cast<size_t>(n));
        }
        if (buf.size() >= 65536) {
            return std::string();
        }
        // Possibly cut short: try again with room to spare.
        buf.resize(buf.size() * 2);
    }
}

std::string find_program_dir(char const* argv0)
{
    return program_dir_from(read_exe_path(), argv0);
}

std::string read_working_dir()
{
    char buf[1024];
    if (getcwd(buf, sizeof buf) == nullptr) {
        std::fprintf(stderr,
                     "Warning: Current working directory could not be read (%s), "
                     "relative file names are taken from \".\"\n",
                     std::strerror(errno));
        return ".";
    }
    std::string dir = buf;
    if (!dir.empty() && dir.back() == '/') {
        dir.pop_back();
    }
    return dir;
}
