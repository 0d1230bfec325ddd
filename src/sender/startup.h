// SPDX-License-Identifier: MIT
// Start-up: the steps main() runs before the window opens. They fill
// run_settings and the starting value of run_state.looping; all of them run on
// the main thread before the renderer thread exists, so no lock is taken.
#pragma once

#include <string>

// Main thread, no lock. Reads the command line into run_settings and
// run_state.looping, clamps the numbers (one warning per value out of range)
// and derives frame_period_ms. On a parse error, --help or --version the
// parser reports and ends the process.
// Throws TCLAP::ArgException only if an argument cannot be built or read.
void parse_command_line(int argc, char** argv);

// Main thread, no lock; pure. The directory of the program, with a final
// '/': the directory part of
// exe_path (the resolved path of the running executable, empty when it could
// not be read), else the directory part of argv0 (empty if it has no '/').
std::string program_dir_from(std::string const& exe_path, char const* argv0);

// Main thread, no lock. program_dir_from() over /proc/self/exe and argv0.
std::string find_program_dir(char const* argv0);

// Main thread, no lock. The current working directory without a trailing
// '/' ("" for the root). When it cannot be read: one warning line on stderr
// and ".", so relative file names still resolve.
std::string read_working_dir();
