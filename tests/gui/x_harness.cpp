// SPDX-License-Identifier: MIT
// The X server and the Xlib connection for the GUI tests; see x_harness.h.
#include "x_harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

// Starts a private Xvfb, learns its display number through a pipe, and drives windows on it over
// one Xlib connection. The display string from the server object is what a session opens, so the
// server has to be up first and outlive the session. Within a session, a window is looked up by
// title, and the id found is then passed to the calls that measure it, type into it or ask it to
// close. These calls use the connection unchecked, so connected() must be true before them. Many
// sync with the server first, so that they act on its current state.
extern char** environ;

namespace qrbeam::test {

// Each early return leaves display_ empty, which is how callers learn of a failure.
Xvfb_server::Xvfb_server(std::vector<std::string> const& extra_args)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    // The child gets the write end as fd 3; a duplicate above 3 makes the dup2
    // onto 3 real, which clears close-on-exec there.
    int const high = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    // The parent must keep no write end, here or in high below: only then does read() report end
    // of file if Xvfb exits early, instead of the loop waiting out its deadline.
    close(fds[1]);

    // Xvfb is spawned directly (not through Child_process) for the fd 3 action.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, high, 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb",         "-displayfd", "3",   "-screen", "0",
                                     "1920x1080x24", "-nolisten",  "tcp", "-noreset"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    // argp points into the strings of args, so args must stay unchanged until the spawn call
    // returns.
    std::vector<char*> argp;
    for (std::string& s : args) {
        argp.push_back(s.data());
    }
    argp.push_back(nullptr);
    pid_t pid = -1;
    int const rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(high);
    if (rc != 0) {
        close(fds[0]);
        return;
    }
    process_.emplace(pid);

    std::string number;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The number may arrive in pieces, so only the newline marks it complete: "9" and then "9\n"
    // gives ":99". The 100 ms poll lets the deadline be checked even when nothing arrives.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[32];
            ssize_t const n = read(fds[0], buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            number.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fds[0]);
    if (number.find('\n') != std::string::npos) {
        display_ = ":" + number.substr(0, number.find('\n'));
    }
}

Xvfb_server::~Xvfb_server()
{
    // process_ is empty when the pipe or the spawn failed, and then there is nothing to stop.
    if (process_) {
        // SIGTERM lets Xvfb remove its lock file and socket.
        process_->send_signal(SIGTERM);
        process_->wait_for_exit(10);
    }
}

// ---------------------------------------------------------------- images

void Rgb_image::save_ppm(std::string const& path) const
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    out.write(reinterpret_cast<char const*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
}

// ---------------------------------------------------------------- Xlib

namespace {

// Replaces Xlib's default handler, which would end the test program. Callers see a failed request
// through its return value instead.
int record_x_error(Display*, XErrorEvent*)
{
    return 0; // windows come and go under the test; such errors are expected
}

bool window_is_viewable(Display* dpy, Window w)
{
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, w, &a) != 0 && a.map_state == IsViewable;
}

// Searches depth first, because a window manager may have put the client's window inside a frame
// of its own. A window with the right title that is not viewable does not end the search; its
// children and siblings are still tried.
Window find_in_tree(Display* dpy, Window w, std::string const& title)
{
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) != 0 && name != nullptr) {
        bool const match = title == name;
        XFree(name);
        if (match && window_is_viewable(dpy, w)) {
            return w;
        }
    }
    Window root_return = 0;
    Window parent_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy, w, &root_return, &parent_return, &children, &count) == 0) {
        // The window may have vanished since its parent was queried; only this branch is given up.
        return 0;
    }
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        found = find_in_tree(dpy, children[i], title);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

} // namespace

X_session::X_session(std::string const& display)
{
    // The handler applies to the whole process, not just this connection, and is set before the
    // first request can fail.
    XSetErrorHandler(record_x_error);
    wait_until(
        [&] {
            // dpy_ keeps the result of the last attempt, so it stays null if none succeeds.
            dpy_ = XOpenDisplay(display.c_str());
            return dpy_ != nullptr;
        },
        10, 50);
}

X_session::~X_session()
{
    if (dpy_ != nullptr) {
        XCloseDisplay(dpy_);
    }
}

X_window X_session::find_window(std::string const& title)
{
    XSync(dpy_, False);
    return find_in_tree(dpy_, DefaultRootWindow(dpy_), title);
}

std::string X_session::window_title(X_window w)
{
    char* name = nullptr;
    std::string title;
    if (XFetchName(dpy_, w, &name) != 0 && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

std::optional<Geometry> X_session::geometry(X_window w)
{
    XSync(dpy_, False);
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy_, w, &a) == 0) {
        return std::nullopt;
    }
    Window child = 0;
    Geometry g;
    // The attributes' own x and y are relative to the parent, which may be a window manager's
    // frame, so the inner corner (0, 0) is translated to root coordinates.
    if (XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &g.x, &g.y, &child) == 0) {
        return std::nullopt;
    }
    g.width = a.width;
    g.height = a.height;
    return g;
}

Rgb_image X_session::screenshot()
{
    XWindowAttributes a;
    XGetWindowAttributes(dpy_, DefaultRootWindow(dpy_), &a);
    return screenshot(Geometry{0, 0, a.width, a.height});
}

Rgb_image X_session::screenshot(Geometry const& region)
{
    Window const root = DefaultRootWindow(dpy_);
    XWindowAttributes a;
    XGetWindowAttributes(dpy_, root, &a);
    // XGetImage fails if the area leaves the root window, so it is clipped first: x = -10 with
    // width 100 becomes x0 = 0 and w = 90. An area wholly outside gives an empty image.
    int const x0 = std::max(region.x, 0);
    int const y0 = std::max(region.y, 0);
    int const w = std::min(region.x + region.width, a.width) - x0;
    int const h = std::min(region.y + region.height, a.height) - y0;
    Rgb_image img;
    if (w <= 0 || h <= 0) {
        return img;
    }
    XImage* x = XGetImage(dpy_, root, x0, y0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                          AllPlanes, ZPixmap);
    if (x == nullptr) {
        return img;
    }
    img.width = w;
    img.height = h;
    img.rgb.resize(static_cast<std::size_t>(w) * h * 3);
    // In this layout a pixel's bytes are blue, green, red and one unused, so they can be read
    // directly, without an XGetPixel call for each pixel.
    bool const fast = x->bits_per_pixel == 32 && x->red_mask == 0xFF0000 &&
                      x->green_mask == 0xFF00 && x->blue_mask == 0xFF && x->byte_order == LSBFirst;
    for (int y = 0; y < h; ++y) {
        // Rows are bytes_per_line apart, which can include padding, so the step is not computed
        // from w.
        auto const* row = reinterpret_cast<uint8_t const*>(x->data) + y * x->bytes_per_line;
        for (int c = 0; c < w; ++c) {
            unsigned long p = 0;
            if (fast) {
                p = static_cast<unsigned long>(row[4 * c]) |
                    static_cast<unsigned long>(row[4 * c + 1]) << 8 |
                    static_cast<unsigned long>(row[4 * c + 2]) << 16;
            } else {
                p = XGetPixel(x, c, y);
            }
            std::size_t const i = (static_cast<std::size_t>(y) * w + c) * 3;
            img.rgb[i] = static_cast<uint8_t>((p >> 16) & 0xFF);
            img.rgb[i + 1] = static_cast<uint8_t>((p >> 8) & 0xFF);
            img.rgb[i + 2] = static_cast<uint8_t>(p & 0xFF);
        }
    }
    XDestroyImage(x);
    return img;
}

bool X_session::window_manager_running()
{
    XWindowAttributes a;
    XSync(dpy_, False);
    // The X server lets only one client at a time select SubstructureRedirectMask on a window, and
    // a window manager does so on the root. all_event_masks combines the selections of all
    // clients.
    return XGetWindowAttributes(dpy_, DefaultRootWindow(dpy_), &a) != 0 &&
           (a.all_event_masks & SubstructureRedirectMask) != 0;
}

void X_session::press_key(X_window w, char const* keysym_name, bool with_shift)
{
    if (auto g = geometry(w)) {
        XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, g->x + g->width / 2,
                     g->y + g->height / 2);
    }
    // XTest events are handled like real key presses and go to the window with the focus, so the
    // focus must be set before the first one.
    XSetInputFocus(dpy_, w, RevertToPointerRoot, CurrentTime);
    XSync(dpy_, False);
    KeyCode const shift = XKeysymToKeycode(dpy_, XK_Shift_L);
    KeyCode const key = XKeysymToKeycode(dpy_, XStringToKeysym(keysym_name));
    // A keycode names a physical key, the same for "a" and "A", so Shift has to be held around the
    // press and its release.
    if (with_shift) {
        XTestFakeKeyEvent(dpy_, shift, True, CurrentTime);
    }
    XTestFakeKeyEvent(dpy_, key, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, key, False, CurrentTime);
    if (with_shift) {
        XTestFakeKeyEvent(dpy_, shift, False, CurrentTime);
    }
    XSync(dpy_, False);
}

void X_session::request_close(X_window w)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window. That client
    // decides how to respond, and this call does not wait for the window to close.
    XSendEvent(dpy_, w, False, NoEventMask, &e);
    XSync(dpy_, False);
}

} // namespace qrbeam::test
