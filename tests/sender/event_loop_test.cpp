// SPDX-License-Identifier: MIT
// The main thread's event loop on SDL's own event queue (no window needed):
// which events become which requests, and that nothing queued behind a quit
// request is handled.

#include "sender/run_state.h"
#include "sender/sender_window.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

SDL_Event key(SDL_Keycode sym, Uint16 mod = KMOD_NONE, Uint32 type = SDL_KEYDOWN)
{
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event window_event(Uint8 what)
{
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    return e;
}

SDL_Event of_type(Uint32 type)
{
    SDL_Event e{};
    e.type = type;
    return e;
}

class Event_loop : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        state_lock = SDL_CreateMutex();
        ASSERT_NE(state_lock, nullptr);
        reset_run_state();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override
    {
        SDL_DestroyMutex(state_lock);
        state_lock = nullptr;
        SDL_Quit();
    }
};

TEST_F(Event_loop, TurnsEventsIntoRequests)
{
    struct Case
    {
        char const* what;
        std::vector<SDL_Event> events;
        bool fullscreen;
        bool looping;
    } const cases[] = {
        {"f, l, q: an f queued behind the quit is dropped",
         {key(SDLK_f), key(SDLK_l), key(SDLK_q), key(SDLK_f)},
         true,
         true},
        {"f twice returns to windowed; Esc quits",
         {key(SDLK_f), key(SDLK_f), key(SDLK_ESCAPE)},
         false,
         false},
        {"Shift+q quits", {key(SDLK_q, KMOD_LSHIFT), key(SDLK_f)}, false, false},
        {"l twice keeps looping on", {key(SDLK_l), key(SDLK_l), key(SDLK_ESCAPE)}, false, true},
        {"releases, mouse, other window events and keys change nothing; SDL_QUIT quits",
         {key(SDLK_f, KMOD_NONE, SDL_KEYUP), key(SDLK_q, KMOD_NONE, SDL_KEYUP),
          of_type(SDL_MOUSEBUTTONDOWN), of_type(SDL_MOUSEMOTION),
          window_event(SDL_WINDOWEVENT_RESIZED), window_event(SDL_WINDOWEVENT_FOCUS_LOST),
          key(SDLK_a), key(SDLK_SPACE), key(SDLK_F11), of_type(SDL_QUIT), key(SDLK_l)},
         false,
         false},
        {"the close button quits; the next event is dropped",
         {window_event(SDL_WINDOWEVENT_CLOSE), key(SDLK_f), key(SDLK_l)},
         false,
         false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        reset_run_state();
        for (SDL_Event e : c.events) {
            ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        }
        run_event_loop();
        EXPECT_TRUE(run_state.quit_requested);
        EXPECT_EQ(run_state.fullscreen_requested, c.fullscreen);
        EXPECT_EQ(run_state.looping, c.looping);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
}

TEST_F(Event_loop, EndsWhenTheRendererRequestsAQuit)
{
    // A quit set by the other thread while the queue is empty ends the loop;
    // an event taken after it is not handled. The other thread waits until
    // the loop has taken a first, harmless event: the loop is then running.
    SDL_Event a = key(SDLK_a);
    ASSERT_EQ(SDL_PushEvent(&a), 1) << SDL_GetError();
    SDL_Thread* renderer = SDL_CreateThread(
        [](void*) {
            while (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) {
                SDL_Delay(1);
            }
            lock_state();
            run_state.quit_requested = true;
            unlock_state();
            SDL_Event f = key(SDLK_f);
            SDL_PushEvent(&f);
            return 0;
        },
        "FakeRenderer", nullptr);
    ASSERT_NE(renderer, nullptr);
    run_event_loop();
    SDL_WaitThread(renderer, nullptr);
    EXPECT_TRUE(run_state.quit_requested);
    EXPECT_FALSE(run_state.fullscreen_requested);
}

} // namespace
