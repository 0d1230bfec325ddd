// SPDX-License-Identifier: MIT
// The renderer thread against the scripted producer and a stand-in display:
// whole passes with their startup and data phases, the progress shown at
// each data tick, the end of a run, looping and a quit in mid-startup.
// Assertions are about order and values, never about how long things took.

#include "fake_display.h"
#include "fake_producer.h"
#include "sender/file_sequencer.h"
#include "sender/renderer_thread.h"
#include "sender/run_settings.h"
#include "sender/run_state.h"
#include "test_support.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

TEST(Data_progress, RisesByFrameAndHoldsAtOne)
{
    for (int shown = 0; shown <= 110; ++shown) {
        double expected = shown <= 100 ? shown * 0.01 : 1.0;
        EXPECT_DOUBLE_EQ(data_progress(shown, 101), expected) << "frames shown " << shown;
    }
    struct Case
    {
        int shown;
        int total;
        double progress;
    } const cases[] = {
        {0, 2, 0.0}, {1, 2, 1.0}, {5, 2, 1.0}, {0, 1, 0.0}, {3, 1, 0.0}, {3, 0, 0.0}, {3, -4, 0.0},
    };
    for (Case const& c : cases) {
        EXPECT_DOUBLE_EQ(data_progress(c.shown, c.total), c.progress)
            << "shown " << c.shown << " of " << c.total;
    }
}

class Renderer_thread : public Engine_test {
  protected:
    void SetUp() override
    {
        Engine_test::SetUp();
        run_settings.target_fps = 60;
        run_settings.frame_period_ms = 1000.0 / 60;
        run_settings.startup_seconds = 1;
    }
};

// The entries of the log for one producer, and the notes between them,
// from its creation to its release.
std::vector<std::string> life_of(std::vector<std::string> const& log, int producer)
{
    std::string const tag = std::to_string(producer) + ":";
    auto first = std::find(log.begin(), log.end(), tag + "new");
    auto last = std::find(first, log.end(), tag + "delete");
    if (first == log.end() || last == log.end()) {
        return {};
    }
    return std::vector<std::string>(first, last + 1);
}

std::vector<Presented> presented_of(std::string const& file, bool startup_phase)
{
    std::vector<Presented> out;
    for (Presented const& p : fake_presented()) {
        if (p.file_name == file && p.startup_phase == startup_phase) {
            out.push_back(p);
        }
    }
    return out;
}

TEST_F(Renderer_thread, SendsTheListOnceAndEndsTheRun)
{
    run_settings.file_names = {"a.bin", "missing.bin", "c.bin"};
    Fake_script a;
    a.data_frames = 5;
    a.total = 5;
    fake_set_script("a.bin", a);
    Fake_script c;
    c.data_frames = 2;
    c.total = 1;
    fake_set_script("c.bin", c);

    testing::internal::CaptureStderr();
    EXPECT_EQ(renderer_thread_main(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "File " + tmp.path + "/missing.bin does not exist!\n");

    std::vector<std::string> log = call_log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "init_display");
    // The pass start pulls the first frame and presents it.
    EXPECT_EQ(
        std::vector<std::string>(log.begin() + 1, log.begin() + 5),
        (std::vector<std::string>{"1:new", "1:info a.bin|" + tmp.path, "1:pull=0", "present"}));

    // Header frames until the startup time is up, then a total before every
    // data pull; the pull that ends the file is followed by the pause.
    std::vector<std::string> life = life_of(log, 1);
    auto header_over = std::find(life.begin(), life.end(), "1:header_over");
    ASSERT_NE(header_over, life.end());
    for (auto it = life.begin() + 2; it != header_over; ++it) {
        EXPECT_TRUE(*it == "1:pull=0" || *it == "present") << *it;
    }
    std::vector<std::string> data_part(header_over + 1, life.end());
    std::vector<std::string> expected_data;
    for (int i = 0; i < 5; ++i) {
        expected_data.insert(expected_data.end(), {"1:total=5", "1:pull=0", "present"});
    }
    expected_data.insert(expected_data.end(), {"1:total=5", "1:pull=1", "pause 3000", "1:delete"});
    EXPECT_EQ(data_part, expected_data);

    std::vector<double> progress;
    for (Presented const& p : presented_of("a.bin", false)) {
        progress.push_back(p.progress);
        EXPECT_EQ(p.image_producer, 1);
    }
    EXPECT_EQ(progress, (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));

    // Startup phase: the countdown falls and the fraction rises, within range.
    // The first presentation of the pass shows the values from before it.
    std::vector<Presented> startup = presented_of("a.bin", true);
    ASSERT_GE(startup.size(), 3u);
    for (size_t i = 2; i < startup.size(); ++i) {
        EXPECT_LE(startup[i].startup_remaining_s, startup[i - 1].startup_remaining_s);
        EXPECT_GE(startup[i].progress, startup[i - 1].progress);
    }
    for (size_t i = 1; i < startup.size(); ++i) {
        EXPECT_GE(startup[i].startup_remaining_s, 0.0);
        EXPECT_LE(startup[i].startup_remaining_s, 1.0);
        EXPECT_GE(startup[i].progress, 0.0);
        EXPECT_LE(startup[i].progress, 1.0);
    }

    // The missing file is skipped at one tick, the third file starts at the
    // next; a total of 1 keeps its progress at 0.
    std::vector<std::string> missing = life_of(log, 2);
    EXPECT_EQ(missing,
              (std::vector<std::string>{"2:new", "2:info missing.bin|" + tmp.path, "2:delete"}));
    for (Presented const& p : presented_of("c.bin", false)) {
        EXPECT_EQ(p.progress, 0.0);
    }
    EXPECT_EQ(presented_of("c.bin", false).size(), 2u);
    EXPECT_EQ(presented_of("missing.bin", true).size(), 0u);

    // After the last file's pause the next step ends the list and the run.
    EXPECT_EQ(log.back(), "3:delete");
    EXPECT_TRUE(run_state.quit_requested);
    EXPECT_FALSE(run_state.renderer_running);
    EXPECT_EQ(run_state.producer, nullptr);
    EXPECT_EQ(run_state.file_index, 0);
    EXPECT_EQ(fake_live_producers(), 0);
}

TEST_F(Renderer_thread, LoopsUntilAQuitInTheStartupPhase)
{
    // A startup far longer than the test: the files end by their own script.
    run_settings.startup_seconds = 10;
    run_state.looping = true;
    run_settings.file_names = {"a.bin"};
    fake_set_script("a.bin", {{0, 0, 1}, 21, 1}, 1);
    fake_set_script("a.bin", {{1}, 21, 1}, 2); // ends at its first pull

    SDL_Thread* thread = SDL_CreateThread(renderer_thread_main, "RendererThr", nullptr);
    ASSERT_NE(thread, nullptr);
    // Wait until the third pass has presented its first frame, then quit as
    // the main thread would.
    auto third_pass_presented = [] {
        std::vector<std::string> log = call_log();
        auto started = std::find(log.begin(), log.end(), "3:new");
        return std::find(started, log.end(), "present") != log.end();
    };
    double const give_up_ms = now_ms() + 30000.0;
    while (!third_pass_presented() && now_ms() < give_up_ms) {
        SDL_Delay(5);
    }
    lock_state();
    run_state.quit_requested = true;
    unlock_state();
    SDL_WaitThread(thread, nullptr);
    ASSERT_TRUE(third_pass_presented());

    std::vector<std::string> log = call_log();
    // The second pass: its first pull ends the file, the next tick ends the
    // list, and the third pass begins.
    EXPECT_EQ(life_of(log, 2), (std::vector<std::string>{"2:new", "2:info a.bin|" + tmp.path,
                                                         "2:pull=1", "pause 3000", "2:delete"}));
    auto second_delete = std::find(log.begin(), log.end(), "2:delete");
    ASSERT_NE(second_delete, log.end());
    EXPECT_EQ(*(second_delete + 1), "present");
    EXPECT_EQ(*(second_delete + 2), "3:new");

    // Presentations: pass 1 and pass 3 start in the startup phase; pass 2's
    // start shows no image rather than the first producer's last one.
    std::vector<Presented> shown = fake_presented();
    ASSERT_GE(shown.size(), 3u);
    EXPECT_TRUE(shown.front().startup_phase);
    EXPECT_EQ(shown.front().image_producer, 1);
    auto pass_two = std::find_if(shown.begin(), shown.end(),
                                 [](Presented const& p) { return p.frame_side == 0; });
    ASSERT_NE(pass_two, shown.end());
    EXPECT_EQ(pass_two->image_producer, 0);
    EXPECT_TRUE(pass_two->startup_phase);
    for (auto it = pass_two + 1; it != shown.end(); ++it) {
        EXPECT_EQ(it->image_producer, 3);
        EXPECT_TRUE(it->startup_phase);
    }

    // The quit ended the pass: producer released, index back to 0, no new pass.
    EXPECT_EQ(log.back(), "3:delete");
    EXPECT_EQ(std::count(log.begin(), log.end(), "3:header_over"), 0);
    EXPECT_TRUE(run_state.quit_requested);
    EXPECT_EQ(run_state.producer, nullptr);
    EXPECT_EQ(run_state.file_index, 0);
    EXPECT_EQ(fake_live_producers(), 0);
}

} // namespace
