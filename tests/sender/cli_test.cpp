// SPDX-License-Identifier: MIT
// The real qrbeam's command line, run with no display it could open a
// window on (DISPLAY unset, SDL forced to X11): parse errors end it with
// status 1, --help and --version with status 0, before any window. And the
// program directory, seen through where the program looks for its font when
// it runs on SDL's offscreen driver.

#include "common/child_process.h"
#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace {

using qrbeam::test::Launch;
using qrbeam::test::Program_run;
using qrbeam::test::run_program;

Program_run run_qrbeam(std::vector<std::string> const& args)
{
    Launch qrbeam{{"qrbeam"}, QRBEAM_EXE};
    qrbeam.argv.insert(qrbeam.argv.end(), args.begin(), args.end());
    qrbeam.env = {{"DISPLAY", ""},
                  {"WAYLAND_DISPLAY", ""},
                  {"SDL_VIDEODRIVER", "x11"},
                  {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
    return run_program(qrbeam);
}

// Any of these in the output means the program went past its command line.
void expect_no_window_attempt(Program_run const& run)
{
    for (char const* text : {"SDL could not initialize", "Window could not be created",
                             "Error in the number of the displays"}) {
        EXPECT_EQ(run.err.find(text), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find(text), std::string::npos) << run.out;
    }
}

TEST(Qrbeam_command_line, ParseErrorsExitWithOne)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string names; // the thing the report names
    } const cases[] = {
        {{}, "fnames"},
        {{"-q", "abc", "a.bin"}, "qrsize"},
        {{"--no-such-option", "a.bin"}, "no-such-option"},
        {{"a.bin", "-s"}, "fpsvalue"},
        {{"-t", "4", "-t", "5", "a.bin"}, "initialframetime"},
    };
    for (Case const& c : cases) {
        std::string line;
        for (std::string const& a : c.args) {
            line += a + " ";
        }
        SCOPED_TRACE("qrbeam " + line);
        Program_run run = run_qrbeam(c.args);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("PARSE ERROR"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.names), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("USAGE"), std::string::npos) << run.err;
        expect_no_window_attempt(run);
    }
}

TEST(Qrbeam_command_line, HelpAndVersionExitWithZero)
{
    for (char const* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        Program_run run = run_qrbeam({flag, "a.bin"});
        EXPECT_EQ(run.status, 0);
        for (char const* text :
             {"Give it a file to send as a set of QR frames.",
              "Keyboard shortcuts for the QR sender window:", "'f' - toggle fullscreen on/off",
              "'l' - permanently enable looping for this run", "'q', 'Esc' - quit", "--qrsize",
              "Bytes capacity of single QR frame, range 95-1205", "--fpsvalue",
              "--percent_maxallowederror", "--initialframetime", "--looping",
              "File/Space-separated list of files", "--version"}) {
            EXPECT_NE(run.out.find(text), std::string::npos) << text << " in\n" << run.out;
        }
        expect_no_window_attempt(run);
    }
    Program_run run = run_qrbeam({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("0.0.2"), std::string::npos) << run.out;
    expect_no_window_attempt(run);
}

TEST(Qrbeam_command_line, WarnsInOrderBeforeTheWindow)
{
    // Past the command line the program finds no display and ends with 2.
    Program_run run = run_qrbeam({"-e", "87", "-s", "100", "-t", "1", "-q", "50", "missing.bin"});
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 2);
    std::string const warnings = "Warning: Value 50 is not in range of (95 - 1205), cutting to 95\n"
                                 "Warning: Value 1 is not in range of (3 - 10), cutting to 3\n"
                                 "Warning: Value 100 is not in range of (5 - 60), cutting to 60\n"
                                 "Warning: Value 85 is not in range of (20 - 80), cutting to 80\n";
    EXPECT_EQ(run.err.substr(0, warnings.size()), warnings) << run.err;
}

TEST(Qrbeam_program_dir, FontIsLookedForBesideTheExecutable)
{
    // A copy of the program without its font, reached by path, through a
    // symbolic link in another directory and by bare name through PATH, each
    // started from a third directory. A list of one missing file ends the
    // run by itself, with 3: nothing was sent.
    namespace fs = std::filesystem;
    qrbeam::test::Temp_dir tmp;
    std::string const real = tmp.path + "/real";
    std::string const link = tmp.path + "/link";
    std::string const cwd = tmp.path + "/cwd";
    for (std::string const& d : {real, link, cwd}) {
        fs::create_directory(d);
    }
    fs::copy_file(QRBEAM_EXE, real + "/qrbeam");
    fs::copy_file(FRAMEGEN_LIB, real + "/" + fs::path(FRAMEGEN_LIB).filename().string());
    fs::create_symlink("../real/qrbeam", link + "/qrbeam");

    char const* path = std::getenv("PATH");
    std::map<std::string, std::string> env = {{"DISPLAY", ""},
                                              {"WAYLAND_DISPLAY", ""},
                                              {"SDL_VIDEODRIVER", "offscreen"},
                                              {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                              {"MESA_SHADER_CACHE_DIR", tmp.path},
                                              {"PATH", link + ":" + (path ? path : "/usr/bin")}};
    // The sender draws through Mesa's rasteriser here, whose threads
    // synchronise in ways ThreadSanitizer cannot see.
    std::string const tsan_suppressions = QRBEAM_TSAN_SUPPRESSIONS;
    if (!tsan_suppressions.empty())
        env["TSAN_OPTIONS"] = "suppressions=" + tsan_suppressions;
    struct Case
    {
        std::string program; // what is started
        std::string arg0;    // what it is told it is
        std::string font_dir;
    } const cases[] = {
        {real + "/qrbeam", real + "/qrbeam", real + "/"},
        {link + "/qrbeam", "../link/qrbeam", real + "/"},
        {link + "/qrbeam", "qrbeam", real + "/"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE("started as " + c.arg0);
        Program_run run = run_program({{c.arg0, "missing.bin"}, c.program, env, cwd});
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(
            run.err.find("Failed to open " + c.font_dir + "NotoMono-Regular.ttf font file !\n"),
            std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("File " + cwd + "/missing.bin does not exist!\n"), std::string::npos)
            << run.err;
    }

    // The built program has its font beside it.
    Program_run run = run_program({{"qrbeam", "missing.bin"}, QRBEAM_EXE, env, cwd});
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_EQ(run.err.find("Failed to open"), std::string::npos) << run.err;
}

} // namespace
