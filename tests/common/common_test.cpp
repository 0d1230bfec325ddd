// SPDX-License-Identifier: MIT
// What the other tests take from tests/common on trust: a child gets
// exactly the arguments, environment and directory it was given, its two
// outputs and its status come back apart, a hung child is killed, and it
// sees SIGINT at its default whatever this process does with it; a
// temporary directory goes with everything below it.
#include "child_process.h"
#include "temp_dir.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace qrbeam::test {
namespace {

// Runs small system programs through run_program and Child_process and compares what comes back
// with fixed text. The first test is a table of launches, each checked for status, standard output
// and standard error; the next two cover the time limit and the signal settings. The last one lets
// a Temp_dir go out of scope and looks for its path afterwards.
TEST(ChildProcess, RunsWithWhatItIsGivenAndReportsApart)
{
    Temp_dir dir;
    setenv("QRBEAM_TEST_INHERITED", "kept", 1);
    // Set before any launch, since the child's environment is copied from this process's at the
    // spawn. In the script, ${NAME-unset} prints "unset" only for a variable that is absent, so an
    // empty one would fail the case.
    setenv("QRBEAM_TEST_UNSET", "seen", 1);
    struct Case
    {
        char const* what;
        Launch launch;
        int status;
        std::string out;
        std::string err;
    } const cases[] = {
        {"outputs and status",
         {{"sh", "-c", "echo to out; echo to err >&2; exit 3"}},
         3,
         "to out\n",
         "to err\n"},
        {"environment",
         {{"sh", "-c", "echo $QRBEAM_TEST_INHERITED ${QRBEAM_TEST_UNSET-unset} $QRBEAM_TEST_SET"},
          {},
          {{"QRBEAM_TEST_UNSET", ""}, {"QRBEAM_TEST_SET", "a b"}}},
         0,
         "kept unset a b\n",
         ""},
        {"argv[0], program and directory",
         {{"told", "-c", "echo $0; pwd"}, "/bin/sh", {}, dir.path},
         0,
         "told\n" + dir.path + "\n",
         ""},
        {"arguments reach it as given",
         {{"echo", "'a b'", "$HOME", "*"}},
         0,
         "'a b' $HOME *\n",
         ""},
        {"no such program",
         {{"/no/such/program"}},
         -1,
         "",
         "cannot start '/no/such/program': No such file or directory"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Program_run run = run_program(c.launch);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    unsetenv("QRBEAM_TEST_INHERITED");
    unsetenv("QRBEAM_TEST_UNSET");
}

// The limit of 0.2 s is far below the 600 s sleep, so the run has to end by SIGKILL, which gives
// no exit status and leaves -1.
TEST(ChildProcess, AChildStillRunningAtTheLimitIsKilled)
{
    Program_run run = run_program({{"sleep", "600"}}, 0.2);
    EXPECT_TRUE(run.timed_out);
    EXPECT_EQ(run.status, -1);
}

TEST(ChildProcess, SeesSigintAtItsDefaultWhenThisProcessIgnoresIt)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved = {};
    ASSERT_EQ(sigaction(SIGINT, &ignore, &saved), 0);
    // An ignored signal stays ignored across exec, so without the reset in the spawn attributes
    // sleep would not react to SIGINT.
    Child_process child(Launch{{"sleep", "600"}});
    // Restored before the assertion below, which may leave the test early and would otherwise
    // leave SIGINT ignored for later tests.
    sigaction(SIGINT, &saved, nullptr);
    ASSERT_GT(child.pid(), 0) << child.spawn_error();
    child.send_signal(SIGINT);
    std::optional<int> status = child.wait_for_exit(60);
    ASSERT_TRUE(status) << "SIGINT did not end it";
    // The raw wait status must show death by this very signal; a normal exit would not do.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
}

TEST(TempDir, IsAbsoluteAndGoesWithAllBelowIt)
{
    std::string path;
    {
        Temp_dir dir;
        path = dir.path;
        // A canonical path maps to itself, so equality shows that no symbolic link is left in it.
        EXPECT_EQ(std::filesystem::canonical(path).string(), path);
        std::string const file = dir.write("a.bin", {1, 2, 3});
        EXPECT_EQ(file, path + "/a.bin");
        EXPECT_EQ(read_file(file), std::string("\1\2\3", 3));
        std::filesystem::create_directories(path + "/sub/deeper");
        // The parent directories must exist by now, as write makes only the file. The empty list
        // gives a file of no bytes.
        dir.write("sub/deeper/b.bin", {});
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace qrbeam::test
