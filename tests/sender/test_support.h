// SPDX-License-Identifier: MIT
// Shared by the sender's tests: a fresh run state, the engine
// tests' common starting point, and the fake producer's log in a compact,
// comparable form.
#pragma once

#include "common/temp_dir.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// Puts every field of run_state back to its process-start value (releasing a
// producer still held) and run_settings to the command line's defaults with
// no files; working_dir and program_dir are cleared.
void reset_run_state();
void reset_run_settings();

// The engine tests' starting point: run state and settings as at process
// start, empty fake logs, file-end pauses noted in the log ("pause 3000")
// instead of slept, a working directory holding a.bin and c.bin, and a
// state lock. A fixture that overrides them calls SetUp first and TearDown
// last.
class Engine_test : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    qrbeam::test::Temp_dir tmp;
};

// The fake producer's log, one string per call: "1:new", "1:info NAME|DIR",
// "1:pull=0", "1:header_over", "1:total=5", "1:delete", or a note as noted.
std::vector<std::string> call_log();
