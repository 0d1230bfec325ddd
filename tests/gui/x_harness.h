// SPDX-License-Identifier: MIT
// What the GUI tests need to drive the real sender on a private X server:
// an Xvfb started with -displayfd (it picks a free display itself), and an
// Xlib connection that finds the window by its title, takes screenshots,
// types keys through XTest and sends the close request. Child processes
// come from tests/common. Every wait is on a condition with a deadline;
// nothing sleeps blindly.
#pragma once

#include "common/child_process.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace qrbeam::test {

// An X window id (Xlib's Window), kept apart from Xlib's headers, whose macros
// clash with other libraries' names.
using X_window = unsigned long;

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

} // namespace qrbeam::test
