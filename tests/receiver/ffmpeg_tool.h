// SPDX-License-Identifier: MIT
// The ffmpeg command, for the receiver tests that make videos and pictures
// to read back or to compare with what the command shows. Tests that need
// it skip when it is not installed; the receiver itself reads through the
// libraries, never through the command.
#pragma once

#include "common/child_process.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qrbeam::test {

inline bool has_ffmpeg()
{
    return run_program({{"ffmpeg", "-version"}}).status == 0;
}

// Runs ffmpeg -nostdin -loglevel error -y ARGS; a failure names the
// arguments and gives what it printed.
inline testing::AssertionResult run_ffmpeg(std::vector<std::string> const& args)
{
    Launch ffmpeg{{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"}};
    ffmpeg.argv.insert(ffmpeg.argv.end(), args.begin(), args.end());
    Program_run const run = run_program(ffmpeg, 120);
    if (run.status == 0) {
        return testing::AssertionSuccess();
    }
    std::string line;
    for (std::string const& a : ffmpeg.argv) {
        line += " " + a;
    }
    return testing::AssertionFailure()
           << "ffmpeg status " << run.status << (run.timed_out ? " (timed out)" : "") << ":" << line
           << "\n"
           << run.out << run.err;
}

} // namespace qrbeam::test
