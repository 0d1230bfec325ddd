// SPDX-License-Identifier: MIT
// The file sequencer against the scripted producer: the paths it tests and
// hands over, skipped files, the end of a file and of the list, and the
// state each result leaves behind. The 3000 ms pause is recorded, not slept.

#include "fake_producer.h"
#include "sender/file_sequencer.h"
#include "sender/run_settings.h"
#include "sender/run_state.h"
#include "test_support.h"

#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// Names a result in failure messages (found by argument-dependent lookup).
static void PrintTo(Step_result r, std::ostream* os)
{
    // Indexed by the enum's value, so the names must stay in the order of Step_result's
    // enumerators.
    static char const* const names[] = {"frame_ready", "file_finished", "all_done"};
    *os << names[static_cast<int>(r)];
}

namespace {

// GoogleTest runs suites whose names end in DeathTest first, before other tests can leave threads
// behind that the child process of EXPECT_DEATH would have to cope with.
TEST(File_sequencer_DeathTest, AStepWithoutTheStateLockStopsTheProgram)
{
#ifdef NDEBUG
    // Fails rather than skips, so a build without assert() cannot pass with the lock check
    // untested.
    FAIL() << "assert() is compiled out of this build: configure with QRBEAM_ASSERTS on";
#else
    EXPECT_DEATH(step_file_sequencer(), "step_file_sequencer needs the state lock");
#endif
}

class File_sequencer : public Engine_test {
  protected:
    void SetUp() override
    {
        Engine_test::SetUp();
        run_settings.frame_capacity = 300;
        run_settings.max_error_percent = 35;
    }

    // One step under the state lock, as the renderer makes it, with what it
    // wrote to stderr and when its clock readings fall.
    Step_result step(std::string* err = nullptr)
    {
        testing::internal::CaptureStderr();
        // The two clock readings enclose the step, so a phase start set inside it must lie between
        // them.
        before_ms = now_ms();
        lock_state();
        Step_result r = step_file_sequencer();
        unlock_state();
        after_ms = now_ms();
        std::string text = testing::internal::GetCapturedStderr();
        if (err != nullptr) {
            *err = text;
        } else {
            // A caller that passes no string expects silence, so an unexpected message fails the
            // test here.
            EXPECT_EQ(text, "");
        }
        return r;
    }

    // The state a file change leaves: the next file, not started, in startup.
    void expect_file_changed(int file_index)
    {
        // Compares with the clock readings of the latest step(), so it has to be called before
        // another step is made.
        EXPECT_EQ(run_state.producer, nullptr);
        EXPECT_EQ(run_state.file_index, file_index);
        EXPECT_EQ(run_state.frames_produced, 0);
        EXPECT_EQ(run_state.frames_shown, 0);
        EXPECT_TRUE(run_state.startup_phase);
        EXPECT_GE(run_state.phase_start_ms, before_ms);
        EXPECT_LE(run_state.phase_start_ms, after_ms);
    }

    // Marks the fields a file change resets, so the reset shows.
    static void dirty_file_fields()
    {
        // None of these values is one that a file change leaves: it sets 0, true and a current
        // clock reading.
        run_state.frames_shown = 7;
        run_state.startup_phase = false;
        run_state.phase_start_ms = -1.0;
    }

    double before_ms = 0.0;
    double after_ms = 0.0;
};

TEST_F(File_sequencer, HandsOverNameDirectoryAndTestsThePath)
{
    // The last component of the temporary directory's path: for /tmp/x it is x, so ../x/a.bin seen
    // from /tmp/x leads back to /tmp/x/a.bin.
    std::string const base = tmp.path.substr(tmp.path.rfind('/') + 1);
    // The path tested is the directory handed over, a slash and the name. An absolute name comes
    // with an empty directory, so /tmp/x/nope.bin is reported as //tmp/x/nope.bin. A relative name
    // with an empty working directory is looked up from the root.
    struct Case
    {
        std::string working_dir; // '@' stands for the temporary directory
        std::string name;        // likewise
        std::string dir_arg;     // likewise
        Step_result result;
        std::string message; // likewise; empty when none
    } const cases[] = {
        {"@", "a.bin", "@", Step_result::frame_ready, ""},
        {"@", "./a.bin", "@", Step_result::frame_ready, ""},
        {"@", "../" + base + "/a.bin", "@", Step_result::frame_ready, ""},
        {"@", "@/a.bin", "", Step_result::frame_ready, ""},
        {"", "@/a.bin", "", Step_result::frame_ready, ""},
        {"", tmp.path.substr(1) + "/a.bin", "", Step_result::frame_ready, ""},
        {"@", "nope.bin", "@", Step_result::all_done, "File @/nope.bin does not exist!\n"},
        {"@", "@/nope.bin", "", Step_result::all_done, "File /@/nope.bin does not exist!\n"},
        {"", "qrbeam-nope.bin", "", Step_result::all_done,
         "File /qrbeam-nope.bin does not exist!\n"},
    };
    auto fill = [&](std::string s) {
        std::string::size_type at = 0;
        while ((at = s.find('@', at)) != std::string::npos) {
            s.replace(at, 1, tmp.path);
            // Moves past the inserted path, so an '@' inside it is not replaced again, which would
            // never end.
            at += tmp.path.size();
        }
        return s;
    };
    for (Case const& c : cases) {
        std::string const name = fill(c.name);
        SCOPED_TRACE("working dir '" + c.working_dir + "', name '" + name + "'");
        reset_run_state();
        fake_reset();
        run_settings.working_dir = fill(c.working_dir);
        run_settings.file_names = {name};

        std::string err;
        EXPECT_EQ(step(&err), c.result);
        EXPECT_EQ(err, fill(c.message));

        std::vector<Fake_call> calls = fake_calls();
        // Entry 0 is the producer's "new" and entry 1 its "info", which a missing file gets too.
        // The size is asserted first because calls[1] would otherwise read past the end.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[1].what, "info");
        EXPECT_EQ(calls[1].name, name);
        EXPECT_EQ(calls[1].dir, fill(c.dir_arg));
        EXPECT_EQ(calls[1].capacity, 300);
        EXPECT_DOUBLE_EQ(calls[1].error_fraction, 0.35);
        EXPECT_EQ(calls[1].max_side, 511);
        EXPECT_EQ(run_state.current_file_name, name);
    }
}

TEST_F(File_sequencer, SkipsAMissingFileBetweenTwoGoodOnes)
{
    run_settings.file_names = {"a.bin", "missing.bin", "c.bin"};
    // The first pull gives a frame and the second ends the file, so each good file takes two
    // steps. The missing file needs no script, as its producer is not pulled.
    fake_set_script("a.bin", {{0, 1}, 21, 1});
    fake_set_script("c.bin", {{0, 1}, 21, 1});

    EXPECT_EQ(step(), Step_result::frame_ready);
    EXPECT_NE(run_state.producer, nullptr);
    EXPECT_EQ(run_state.frames_produced, 1);
    EXPECT_EQ(run_state.frame_side, 21);
    EXPECT_EQ(fake_image_pull(run_state.frame_pixels), 1);
    EXPECT_EQ(run_state.current_file_name, "a.bin");

    dirty_file_fields();
    EXPECT_EQ(step(), Step_result::file_finished);
    expect_file_changed(1);

    dirty_file_fields();
    std::string err;
    // One step skips one file and stops there; c.bin waits for the next step, and the current name
    // stays that of the skipped file.
    EXPECT_EQ(step(&err), Step_result::file_finished);
    EXPECT_EQ(err, "File " + tmp.path + "/missing.bin does not exist!\n");
    expect_file_changed(2);
    EXPECT_EQ(run_state.current_file_name, "missing.bin");

    EXPECT_EQ(step(), Step_result::frame_ready);
    EXPECT_EQ(run_state.current_file_name, "c.bin");
    // Serial 3, because the missing file used up producer 2.
    EXPECT_EQ(fake_image_producer(run_state.frame_pixels), 3);

    // A file ended by a pull reports file_finished even when it is the last one; the index is then
    // 3, one past the list.
    EXPECT_EQ(step(), Step_result::file_finished);
    expect_file_changed(3);

    std::vector<std::string> const expected = {
        "1:new",
        "1:info a.bin|" + tmp.path,
        "1:pull=0",
        "1:pull=1",
        "pause 3000",
        "1:delete",
        "2:new",
        "2:info missing.bin|" + tmp.path,
        "2:delete",
        "3:new",
        "3:info c.bin|" + tmp.path,
        "3:pull=0",
        "3:pull=1",
        "pause 3000",
        "3:delete",
    };
    EXPECT_EQ(call_log(), expected);

    // The end of the list shows at the next step, and stays, changing nothing.
    dirty_file_fields();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(step(), Step_result::all_done);
        EXPECT_EQ(run_state.file_index, 3);
        EXPECT_EQ(run_state.frames_shown, 7);
        EXPECT_FALSE(run_state.startup_phase);
    }
    EXPECT_EQ(call_log(), expected);
    EXPECT_EQ(fake_live_producers(), 0);
}

// A pipe without a writer would block an open for reading for good, with
// the state lock held. Each step runs on a thread of its own so that a step
// that blocks fails the test instead of hanging it.
TEST_F(File_sequencer, SkipsAPipeOrADeviceWithoutBlocking)
{
    std::string const fifo = tmp.path + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case
    {
        std::string name;
        std::string shown_path;
    } const cases[] = {
        {"pipe", fifo},
        {fifo, "/" + fifo},
        {"/dev/null", "//dev/null"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        reset_run_state();
        fake_reset();
        run_settings.file_names = {"a.bin", c.name, "c.bin"};
        // Ends at its first pull, so that the second step is the one that meets the pipe or
        // device.
        fake_set_script("a.bin", {{1}, 21, 1});
        fake_set_script("c.bin", {{0, 1}, 21, 1});
        EXPECT_EQ(step(), Step_result::file_finished);

        std::string err;
        // The step writes err on the other thread; skip.get() below waits for it, so err may be
        // read only after that.
        auto skip = std::async(std::launch::async, [&] { return step(&err); });
        if (skip.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Give the blocked open a writer so that the test can end.
            int const fd = open(fifo.c_str(), O_WRONLY);
            // The write end stays open until the step has returned, and the wait also keeps err
            // alive while the other thread still uses it.
            skip.wait();
            if (fd >= 0) {
                close(fd);
            }
            ADD_FAILURE() << "the step blocked on " << c.name;
            continue;
        }
        EXPECT_EQ(skip.get(), Step_result::file_finished);
        EXPECT_EQ(err, "File " + c.shown_path +
                           " is not a regular file (a pipe or a device), skipped!\n");
        EXPECT_EQ(run_state.file_index, 2);
        EXPECT_EQ(run_state.producer, nullptr);

        // Reaching c.bin shows that the skipped entry left neither the state lock held nor a
        // producer behind.
        EXPECT_EQ(step(), Step_result::frame_ready);
        EXPECT_EQ(run_state.current_file_name, "c.bin");
        EXPECT_EQ(step(), Step_result::file_finished);
        EXPECT_EQ(step(), Step_result::all_done);
        EXPECT_EQ(fake_live_producers(), 0);
    }
}

TEST_F(File_sequencer, ASingleMissingFileEndsTheListAtOnce)
{
    run_settings.file_names = {"missing.bin"};
    dirty_file_fields();
    std::string err;
    // Unlike a last file ended by a pull, a missing last file gives all_done in the same step, yet
    // the state is still reset as for a file change.
    EXPECT_EQ(step(&err), Step_result::all_done);
    EXPECT_EQ(err, "File " + tmp.path + "/missing.bin does not exist!\n");
    expect_file_changed(1);
    EXPECT_EQ(step(), Step_result::all_done);
    // Two steps but one producer: the step past the end makes none. A missing file causes no pull
    // and no pause.
    EXPECT_EQ(call_log(),
              (std::vector<std::string>{"1:new", "1:info missing.bin|" + tmp.path, "1:delete"}));
}

TEST_F(File_sequencer, AFirstPullThatEndsTheFileShowsNoFrame)
{
    run_settings.file_names = {"a.bin", "c.bin"};
    fake_set_script("a.bin", {{1}, 21, 1});
    dirty_file_fields();
    // The pause still comes before the producer's release although no frame of this file was
    // shown.
    EXPECT_EQ(step(), Step_result::file_finished);
    expect_file_changed(1);
    EXPECT_EQ(call_log(), (std::vector<std::string>{"1:new", "1:info a.bin|" + tmp.path, "1:pull=1",
                                                    "pause 3000", "1:delete"}));
}

TEST_F(File_sequencer, EveryPullResultButOneIsAFrame)
{
    for (int result : {0, 2, -1}) {
        SCOPED_TRACE("pull result " + std::to_string(result));
        reset_run_state();
        fake_reset();
        run_settings.file_names = {"a.bin"};
        // The value under test is the second pull's result, after an ordinary first frame. Side 33
        // differs from the default 21, so the side checked below must come from this script.
        fake_set_script("a.bin", {{0, result}, 33, 1});
        EXPECT_EQ(step(), Step_result::frame_ready);
        EXPECT_EQ(step(), Step_result::frame_ready);
        EXPECT_NE(run_state.producer, nullptr);
        EXPECT_EQ(run_state.frames_produced, 2);
        EXPECT_EQ(run_state.frame_side, 33);
        // Pull number 2 shows that frame_pixels follows the new buffer; the first pull's buffer is
        // already freed.
        EXPECT_EQ(fake_image_pull(run_state.frame_pixels), 2);
        EXPECT_EQ(run_state.file_index, 0);
    }
}

} // namespace
