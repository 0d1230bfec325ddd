// SPDX-License-Identifier: MIT
// Start-up in-process: the command line's values, clamps and warnings, the
// program directory and the working directory. Parse errors, --help and
// --version end the process, so they are checked on the real program
// (cli_test.cpp).

#include "sender/run_settings.h"
#include "sender/run_state.h"
#include "sender/startup.h"
#include "test_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the start-up functions inside the test process and compares what they return, print and
// store. The command-line cases go through parse(), which resets the global settings and state,
// captures stderr and hands it back, so that a case can check the warnings as well as the fields
// left in run_settings and run_state. The directory cases compare returned paths; those for the
// working directory really move the process, and their fixture moves it back.
struct Parsed
{
    int capacity;
    int fps;
    int error_percent;
    int startup_s;
};

// The expected text for one clamped option. value is the number after rounding, not as typed: -e
// 87 is reported as 85, cut to 80.
std::string warning(int value, int min, int max, int cut)
{
    return "Warning: Value " + std::to_string(value) + " is not in range of (" +
           std::to_string(min) + " - " + std::to_string(max) + "), cutting to " +
           std::to_string(cut) + "\n";
}

// Parses "qrbeam" + args; returns what it wrote to stderr.
std::string parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "qrbeam");
    std::vector<char*> argv;
    for (std::string& a : args) {
        // argv points into the strings of args, so args must not grow or change from here until
        // the parser has returned.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Settings and state are globals; without both resets the file names or the looping switch of
    // an earlier call would carry over into this one.
    reset_run_settings();
    reset_run_state();
    testing::internal::CaptureStderr();
    parse_command_line(static_cast<int>(args.size()), argv.data());
    return testing::internal::GetCapturedStderr();
}

// The ranges and defaults are written out, not taken from
// format/sender_settings.h: they are what the user is promised, so a slip
// there fails here.
TEST(Command_line, ClampsRoundsAndWarnsInAFixedOrder)
{
    // An error percentage is expected to drop to a multiple of 5, towards zero, before its range
    // is checked. So 83 becomes 80 and passes silently, 19 becomes 15 and is raised to 20 with a
    // warning, and -7 is reported as -5.
    struct Case
    {
        std::vector<std::string> args;
        Parsed expected;
        // Warnings are expected in the order capacity, startup, fps, error percentage, whatever
        // the order of the options; the case that gives -e first and -q last pins this.
        std::string warnings;
    } const cases[] = {
        {{"a.bin"}, {585, 17, 50, 6}, ""},
        {{"-e", "47", "a.bin"}, {585, 17, 45, 6}, ""},
        {{"-e", "83", "a.bin"}, {585, 17, 80, 6}, ""},
        {{"-e", "87", "a.bin"}, {585, 17, 80, 6}, warning(85, 20, 80, 80)},
        {{"-e", "19", "a.bin"}, {585, 17, 20, 6}, warning(15, 20, 80, 20)},
        {{"-e", "-7", "a.bin"}, {585, 17, 20, 6}, warning(-5, 20, 80, 20)},
        {{"-e", "50", "a.bin"}, {585, 17, 50, 6}, ""},
        {{"-s", "100", "a.bin"}, {585, 60, 50, 6}, warning(100, 5, 60, 60)},
        {{"-t", "1", "a.bin"}, {585, 17, 50, 3}, warning(1, 3, 10, 3)},
        {{"-q", "50", "a.bin"}, {95, 17, 50, 6}, warning(50, 95, 1205, 95)},
        {{"-e", "87", "-s", "100", "a.bin", "-t", "1", "-q", "50"},
         {95, 60, 80, 3},
         warning(50, 95, 1205, 95) + warning(1, 3, 10, 3) + warning(100, 5, 60, 60) +
             warning(85, 20, 80, 80)},
        {{"--qrsize", "1205", "--fpsvalue", "5", "--percent_maxallowederror", "20",
          "--initialframetime", "10", "a.bin"},
         {1205, 5, 20, 10},
         ""},
        {{"-q", "95", "-s", "60", "-e", "80", "-t", "3", "a.bin"}, {95, 60, 80, 3}, ""},
        {{"-q", "2000", "-t", "11", "-s", "4", "-e", "84", "a.bin"},
         {1205, 5, 80, 10},
         warning(2000, 95, 1205, 1205) + warning(11, 3, 10, 10) + warning(4, 5, 60, 5)},
    };
    for (Case const& c : cases) {
        std::string line;
        for (std::string const& a : c.args) {
            line += a + " ";
        }
        SCOPED_TRACE(line);
        EXPECT_EQ(parse(c.args), c.warnings);
        Run_settings const& s = run_settings;
        EXPECT_EQ(s.frame_capacity, c.expected.capacity);
        EXPECT_EQ(s.target_fps, c.expected.fps);
        // An exact comparison of doubles, which holds as long as the period is the same single
        // division of 1000.0 by the clamped rate.
        EXPECT_EQ(s.frame_period_ms, 1000.0 / c.expected.fps);
        EXPECT_EQ(s.max_error_percent, c.expected.error_percent);
        EXPECT_EQ(s.startup_seconds, c.expected.startup_s);
        EXPECT_EQ(s.file_names, std::vector<std::string>{"a.bin"});
        EXPECT_FALSE(run_state.looping);
    }
}

// A file named twice must stay in the list twice, and the switch may stand between file names.
TEST(Command_line, KeepsFilesInOrderAndTakesTheLoopingSwitch)
{
    EXPECT_EQ(parse({"b.bin", "-l", "/x/a.bin", "b.bin"}), "");
    EXPECT_EQ(run_settings.file_names, (std::vector<std::string>{"b.bin", "/x/a.bin", "b.bin"}));
    EXPECT_TRUE(run_state.looping);
    EXPECT_EQ(run_settings.frame_period_ms, 58.8235294117647);

    // parse() has cleared looping again, so the true below can only come from the long form of the
    // switch.
    EXPECT_EQ(parse({"--looping", "a.bin"}), "");
    EXPECT_TRUE(run_state.looping);
    EXPECT_EQ(parse({"-s", "100", "a.bin"}), warning(100, 5, 60, 60));
    EXPECT_EQ(run_settings.frame_period_ms, 16.666666666666668);
}

// A non-empty executable path wins over argv[0], even when the two disagree. The result keeps its
// final slash, and a name without a slash, an empty one or a null argv[0] gives an empty string.
TEST(Program_dir, IsTheExecutablesDirectoryElseArgv0s)
{
    struct Case
    {
        std::string exe_path;
        char const* argv0;
        std::string dir;
    } const cases[] = {
        {"/opt/qr/qrbeam", "qrbeam", "/opt/qr/"},
        {"/opt/qr/qrbeam", "./elsewhere/link", "/opt/qr/"},
        {"/opt/qr/qr_send2", "./qr_send2", "/opt/qr/"},
        {"/qrbeam", "qrbeam", "/"},
        {"/opt/qr/qrbeam (deleted)", "qrbeam", "/opt/qr/"},
        {"", "/opt/qr/qrsend2", "/opt/qr/"},
        {"", "./qr_send", "./"},
        {"", "/opt/qr/send.bin", "/opt/qr/"},
        {"", "../bin/qrbeam", "../bin/"},
        {"", "qrsend", ""},
        {"", "", ""},
        {"", nullptr, ""},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(program_dir_from(c.exe_path, c.argv0), c.dir)
            << "exe '" << c.exe_path << "', argv[0] '" << (c.argv0 ? c.argv0 : "(none)") << "'";
    }
    // This test program's own directory, whatever argv[0] says.
    EXPECT_EQ(find_program_dir("whatever"), std::string(TEST_PROGRAM_DIR) + "/");
}

// The current directory belongs to the whole process, so each test must return to where it began.
// The saved path is absolute, which lets TearDown leave even a directory that has been removed.
class Working_dir : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(getcwd(saved, sizeof saved), nullptr); }
    void TearDown() override { ASSERT_EQ(chdir(saved), 0); }
    char saved[4096];
};

TEST_F(Working_dir, HasNoTrailingSlashAndFallsBackToDot)
{
    qrbeam::test::Temp_dir tmp;
    ASSERT_EQ(chdir(tmp.path.c_str()), 0);
    EXPECT_EQ(read_working_dir(), tmp.path);

    // The root is nothing but a slash, so without a trailing slash an empty string remains.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(read_working_dir(), "");

    // Removing the directory the process stands in leaves it without a valid path, which makes the
    // lookup fail. The chdir has to come before the rmdir.
    std::string gone = tmp.path + "/gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_working_dir(), ".");
    std::string err = testing::internal::GetCapturedStderr();
    // rfind from position 0 tests for a prefix only, so the reason in the parentheses is left
    // open. The next two checks together demand exactly one complete line.
    EXPECT_EQ(err.rfind("Warning: Current working directory could not be read (", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n');
}

} // namespace
