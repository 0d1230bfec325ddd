// SPDX-License-Identifier: MIT
// Runs a program as a child process, with its output captured, for tests
// of the real executables.
#pragma once

#include <string>
#include <vector>

struct Program_run
{
    int status = -1;        // exit status; -1 when it did not exit normally
    bool timed_out = false; // killed after the time limit
    std::string out;        // standard output
    std::string err;        // standard error
};

// Runs path with argv[0] = arg0 and the further args, in working directory
// cwd (unchanged when empty), with the current environment less the names
// in unset and plus the NAME=value entries in set. The child is killed after
// limit_s seconds.
Program_run run_program(std::string const& path, std::string const& arg0,
                        std::vector<std::string> const& args, std::string const& cwd,
                        std::vector<std::string> const& unset, std::vector<std::string> const& set,
                        int limit_s = 30);
