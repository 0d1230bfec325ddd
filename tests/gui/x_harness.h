// SPDX-License-Identifier: MIT
// What the GUI tests need to drive the real sender on a private X server:
// an Xvfb started with -displayfd (it picks a free display itself), child
// processes with their output in files and SIGINT/SIGTERM at default
// disposition, and an Xlib connection that finds the window by its title,
// takes screenshots, types keys through XTest and sends the close request.
// Every wait is on a condition with a deadline; nothing sleeps blindly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct _XDisplay;

namespace gui {

// An X window id (Xlib's Window), kept apart from Xlib's headers, whose macros
// clash with other libraries' names.
using X_window = unsigned long;

// Polls pred every poll_ms until it holds or timeout_s has passed; returns
// whether it held.
bool wait_until(std::function<bool()> const& pred, double timeout_s, int poll_ms = 20);

// A child process. Environment: this process's, with `env` entries set (an
// empty value unsets the variable). stdout and stderr go to the given files
// (or /dev/null when empty). Killed and reaped on destruction if still running.
class Child_process {
  public:
    Child_process(std::vector<std::string> const& argv,
                  std::map<std::string, std::string> const& env = {},
                  std::string const& stdout_path = {}, std::string const& stderr_path = {});
    // Takes over a child spawned elsewhere.
    explicit Child_process(pid_t adopted) : pid_(adopted) {}
    ~Child_process();
    Child_process(Child_process const&) = delete;
    Child_process& operator=(Child_process const&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void send_signal(int sig);
    // The wait status once the process has ended within timeout_s, else none.
    std::optional<int> wait_for_exit(double timeout_s);

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// A private Xvfb on a free display, 1920x1080x24, with extra_args added to
// its command line.
class Xvfb_server {
  public:
    explicit Xvfb_server(std::vector<std::string> const& extra_args = {});
    ~Xvfb_server();
    Xvfb_server(Xvfb_server const&) = delete;
    Xvfb_server& operator=(Xvfb_server const&) = delete;

    // ":N", or empty when the server did not come up.
    std::string const& display() const { return display_; }

  private:
    std::optional<Child_process> process_;
    std::string display_;
};

using Rgb = std::array<uint8_t, 3>;

// A screenshot, 8-bit red, green, blue per pixel, rows from the top.
struct Rgb_image
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    Rgb at(int x, int y) const
    {
        std::size_t const i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    // Writes the image as a binary PPM (for looking at a failure).
    void save_ppm(std::string const& path) const;
};

struct Geometry
{
    int x = 0; // position of the window's inside on the root window
    int y = 0;
    int width = 0;
    int height = 0;
};

// One Xlib connection to a display. X errors (a window that vanished) are
// recorded, never fatal.
class X_session {
  public:
    explicit X_session(std::string const& display);
    ~X_session();
    X_session(X_session const&) = delete;
    X_session& operator=(X_session const&) = delete;

    bool connected() const { return dpy_ != nullptr; }

    // The viewable window whose WM_NAME is title, or 0.
    X_window find_window(std::string const& title);
    std::string window_title(X_window w);
    std::optional<Geometry> geometry(X_window w);
    // The whole root window, or the part of it under region (clipped to it).
    Rgb_image screenshot();
    Rgb_image screenshot(Geometry const& region);
    // Whether a window manager has taken charge of the root window.
    bool window_manager_running();

    // Presses and releases the key (with Shift held if asked) through XTest,
    // after giving w the input focus and the pointer.
    void press_key(X_window w, char const* keysym_name, bool with_shift = false);
    // The window manager's close request: a WM_DELETE_WINDOW ClientMessage.
    void request_close(X_window w);

  private:
    _XDisplay* dpy_ = nullptr;
};

} // namespace gui
