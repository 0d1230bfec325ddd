// SPDX-License-Identifier: MIT
// The real qrbeam with the real frame library on a private Xvfb: what the
// window shows (checked pixel by pixel against the layouts), the QR square
// read back by a decoder, the way each quit request ends the program, the
// end of a transmission, looping, fullscreen under a window manager, and the
// behaviour without any display.
#include "common/child_process.h"
#include "common/random_data.h"
#include "common/temp_dir.h"
#include "format/frame_format.h"
#include "x_harness.h"

#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using qrbeam::test::Child_process;
using qrbeam::test::Geometry;
using qrbeam::test::Launch;
using qrbeam::test::random_bytes;
using qrbeam::test::Rgb;
using qrbeam::test::Rgb_image;
using qrbeam::test::Temp_dir;
using qrbeam::test::wait_until;
using qrbeam::test::X_session;
using qrbeam::test::X_window;
using qrbeam::test::Xvfb_server;

constexpr char window_title[] = "Optical file transfer upload";
constexpr Rgb white{255, 255, 255};
constexpr Rgb black{0, 0, 0};
constexpr Rgb gray{127, 127, 127};
constexpr Rgb startup_bar{255, 136, 85};
constexpr Rgb data_bar{85, 85, 255};

// Deadlines are generous: sanitizer builds and a busy machine are slow, and a
// condition that holds ends the wait at once. A sender's exit waits for its
// threads (the frame library's worker runs at a lower priority), which with
// both cores busy has taken tens of seconds, the first run of a test most.
constexpr double window_timeout_s = 30;
constexpr double exit_timeout_s = 120;

bool exited_with(std::optional<int> status, int wanted)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == wanted;
}

std::string describe(std::optional<int> status)
{
    if (!status) {
        return "still running";
    }
    if (WIFEXITED(*status)) {
        return "exit status " + std::to_string(WEXITSTATUS(*status));
    }
    if (WIFSIGNALED(*status)) {
        return "killed by signal " + std::to_string(WTERMSIG(*status));
    }
    return "wait status " + std::to_string(*status);
}

// One run of the sender, its output kept in files of the test's directory.
class Sender_run {
  public:
    // display empty: no DISPLAY at all. driver empty: SDL_VIDEODRIVER unset.
    Sender_run(Temp_dir const& tmp, std::string const& display,
               std::vector<std::string> const& args, std::string const& driver = "x11")
        : out_(tmp.path + "/out" + std::to_string(++count_)),
          err_(tmp.path + "/err" + std::to_string(count_))
    {
        std::map<std::string, std::string> env = {
            {"DISPLAY", display},
            {"SDL_VIDEODRIVER", driver},
            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
            {"MESA_SHADER_CACHE_DIR", tmp.path + "/mesa"},
        };
        std::string const preload = QRBEAM_GUI_PRELOAD;
        if (!preload.empty()) {
            env["LD_PRELOAD"] = preload;
            char const* asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] =
                std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
        }
        std::string const tsan_suppressions = QRBEAM_GUI_TSAN_SUPPRESSIONS;
        if (!tsan_suppressions.empty()) {
            char const* tsan = std::getenv("TSAN_OPTIONS");
            env["TSAN_OPTIONS"] =
                std::string(tsan != nullptr ? tsan : "") + ":suppressions=" + tsan_suppressions;
        }
        std::vector<std::string> argv = {QRBEAM_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        process_.emplace(Launch{argv, {}, env}, out_, err_);
    }

    Child_process& process() { return *process_; }
    std::string err() const { return qrbeam::test::read_file(err_); }

    // Waits for the program to end; fails the test unless it exits with `wanted`.
    void expect_exit(int wanted, char const* after)
    {
        auto const status = process_->wait_for_exit(exit_timeout_s);
        EXPECT_TRUE(exited_with(status, wanted))
            << after << ": " << describe(status) << ", not " << wanted << "; stderr:\n"
            << err();
    }

    void expect_exit_zero(char const* after) { expect_exit(0, after); }

  private:
    static inline int count_ = 0;
    std::string out_;
    std::string err_;
    std::optional<Child_process> process_;
};

// The sender's window on a display, found by its title.
class Sender_window {
  public:
    explicit Sender_window(X_session& x) : x_(x)
    {
        wait_until(
            [&] {
                id_ = x_.find_window(window_title);
                return id_ != 0;
            },
            window_timeout_s);
    }

    bool found() const { return id_ != 0; }
    X_window id() const { return id_; }
    std::optional<Geometry> geometry() { return x_.geometry(id_); }
    Rgb_image shot()
    {
        auto const g = x_.geometry(id_);
        return g ? x_.screenshot(*g) : Rgb_image{};
    }
    // Waits until the window shows what pred accepts; last keeps that shot.
    bool wait_for(std::function<bool(Rgb_image const&)> const& pred, Rgb_image& last,
                  double timeout_s = window_timeout_s)
    {
        return wait_until(
            [&] {
                last = shot();
                return last.width > 0 && pred(last);
            },
            timeout_s);
    }
    bool wait_for_size(int w, int h)
    {
        return wait_until(
            [&] {
                auto const g = geometry();
                return g && g->width == w && g->height == h;
            },
            window_timeout_s);
    }

  private:
    X_session& x_;
    X_window id_ = 0;
};

bool pixel_is(Rgb_image const& img, int x, int y, Rgb colour)
{
    return x < img.width && y < img.height && img.at(x, y) == colour;
}

// True when some pixel of the strip (window rows 5..39) has the colour.
bool strip_has(Rgb_image const& img, Rgb colour)
{
    for (int y = 5; y < 40 && y < img.height; ++y) {
        for (int x = 5; x + 5 < img.width; ++x) {
            if (img.at(x, y) == colour) {
                return true;
            }
        }
    }
    return false;
}

struct Rect
{
    int x0, y0, x1, y1; // inclusive pixel bounds, from the window's top left
    bool holds(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

struct Layout
{
    Rect strip;
    Rect square;
    std::optional<Rgb> square_fill; // none: anything goes in the square
};

// The pixels of a whole window picture that break the layout: the square
// holds only its fill, the strip only its four colours, all else is white.
std::vector<std::pair<int, int>> off_layout(Rgb_image const& img, Layout const& l)
{
    std::vector<std::pair<int, int>> off;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            Rgb const p = img.at(x, y);
            bool ok = false;
            if (l.square.holds(x, y)) {
                ok = !l.square_fill || p == *l.square_fill;
            } else if (l.strip.holds(x, y)) {
                ok = p == white || p == black || p == startup_bar || p == data_bar;
            } else {
                ok = p == white;
            }
            if (!ok) {
                off.emplace_back(x, y);
            }
        }
    }
    return off;
}

void expect_layout(Rgb_image const& img, Layout const& l)
{
    auto const off = off_layout(img, l);
    for (std::size_t i = 0; i < off.size() && i < 5; ++i) {
        Rgb const p = img.at(off[i].first, off[i].second);
        ADD_FAILURE() << "pixel (" << off[i].first << ", " << off[i].second << ") is " << int(p[0])
                      << "," << int(p[1]) << "," << int(p[2]);
    }
    EXPECT_EQ(off.size(), 0u) << "pixels off the layout of a " << img.width << "x" << img.height
                              << " picture";
    if (!off.empty()) {
        img.save_ppm("sender-gui-layout.ppm"); // in the test's working directory
    }
}

// The QR code in a window picture, read back as bytes.
std::vector<uint8_t> decode_qr(Rgb_image const& img)
{
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    ZXing::ImageView const view(img.rgb.data(), img.width, img.height, ZXing::ImageFormat::RGB);
    ZXing::Result const result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid()) {
        return {};
    }
    return {result.bytes().begin(), result.bytes().end()};
}

class Sender_gui : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
        x_.emplace(xvfb_.display());
        ASSERT_TRUE(x_->connected()) << "cannot connect to " << xvfb_.display();
    }

    Temp_dir tmp_;
    Xvfb_server xvfb_;
    std::optional<X_session> x_;
};

// Windowed layout, 660 x 705: strip rows 5-39, columns 5-654; square rows
// 144-605, columns 99-560.
constexpr Rect windowed_strip{5, 5, 654, 39};
constexpr Rect windowed_square{99, 144, 560, 605};

TEST_F(Sender_gui, SendsTheFilesInTheWindowAndEndsByItself)
{
    std::string const payload = tmp_.write("payload.bin", random_bytes(1500, 11));
    std::string const missing = tmp_.path + "/missing.bin";
    // Ten seconds of startup: the countdown's bar is looked at between about
    // 40% and the end of the startup, and a busy machine may take seconds
    // between two presented frames and between two screenshots.
    Sender_run run(tmp_, xvfb_.display(), {"-s", "60", "-t", "10", missing, payload});

    Sender_window win(*x_);
    ASSERT_TRUE(win.found()) << "no window; stderr:\n" << run.err();
    EXPECT_EQ(x_->window_title(win.id()), window_title);
    auto const g = win.geometry();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, 660);
    EXPECT_EQ(g->height, 705);

    // The countdown's bar grows leftwards from the strip's right edge; wait
    // until it reaches column 400, well clear of the centred text.
    Rgb_image shot;
    ASSERT_TRUE(
        win.wait_for([](Rgb_image const& s) { return pixel_is(s, 400, 5, startup_bar); }, shot))
        << "no startup bar";
    expect_layout(shot, Layout{windowed_strip, windowed_square, std::nullopt});
    for (int y = 5; y <= 39; ++y) {
        EXPECT_EQ(shot.at(654, y), startup_bar) << "strip's last column, row " << y;
    }
    for (int x = 400; x <= 654; ++x) {
        EXPECT_EQ(shot.at(x, 5), startup_bar) << "strip's first row, column " << x;
        EXPECT_EQ(shot.at(x, 39), startup_bar) << "strip's last row, column " << x;
    }
    // During the countdown the square shows the file's header frames.
    std::vector<uint8_t> const bytes = decode_qr(shot);
    ASSERT_FALSE(bytes.empty()) << "the square does not read as a QR code";
    std::string why;
    auto const frame = qrbeam::format::parse_frame(bytes.data(), bytes.size(), &why);
    ASSERT_TRUE(frame) << why;
    ASSERT_EQ(frame->kind, qrbeam::format::Frame_kind::header);
    EXPECT_EQ(frame->header.name, "payload.bin");
    EXPECT_EQ(frame->header.file_bytes(), 1500u);
    if (testing::Test::HasFailure()) {
        shot.save_ppm("sender-gui-startup.ppm"); // in the test's working directory
    }

    // The percentage follows: its bar grows rightwards from the left edge.
    ASSERT_TRUE(win.wait_for([](Rgb_image const& s) { return pixel_is(s, 5, 5, data_bar); }, shot))
        << "no data bar";
    EXPECT_FALSE(strip_has(shot, startup_bar));

    run.expect_exit_zero("after the last file");
    std::string const err = run.err();
    std::string const message = "File /" + missing + " does not exist!\n";
    EXPECT_NE(err.find(message), std::string::npos) << err;
    EXPECT_EQ(err.find(message), err.rfind(message)) << "reported more than once:\n" << err;
}

TEST_F(Sender_gui, EveryQuitRequestEndsWithStatusZero)
{
    std::string const payload = tmp_.write("payload.bin", random_bytes(1500, 12));
    struct Case
    {
        char const* what;
        std::function<void(X_session&, X_window, Child_process&)> request;
    };
    Case const cases[] = {
        {"q", [](X_session& x, X_window w, Child_process&) { x.press_key(w, "q"); }},
        {"Shift+q", [](X_session& x, X_window w, Child_process&) { x.press_key(w, "q", true); }},
        {"Esc", [](X_session& x, X_window w, Child_process&) { x.press_key(w, "Escape"); }},
        {"close button", [](X_session& x, X_window w, Child_process&) { x.request_close(w); }},
        {"SIGINT", [](X_session&, X_window, Child_process& p) { p.send_signal(SIGINT); }},
        {"SIGTERM", [](X_session&, X_window, Child_process& p) { p.send_signal(SIGTERM); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Looping: the program would never end on its own.
        Sender_run run(tmp_, xvfb_.display(), {"-l", "-s", "60", "-t", "3", payload});
        Sender_window win(*x_);
        ASSERT_TRUE(win.found()) << "no window; stderr:\n" << run.err();
        Rgb_image shot;
        ASSERT_TRUE(
            win.wait_for([](Rgb_image const& s) { return strip_has(s, startup_bar); }, shot))
            << "nothing presented";
        c.request(*x_, win.id(), run.process());
        run.expect_exit_zero(c.what);
        // The next run must not find this run's window.
        EXPECT_TRUE(wait_until([&] { return x_->find_window(window_title) == 0; }, 10));
    }
}

TEST_F(Sender_gui, LoopingStartsTheListOver)
{
    std::string const payload = tmp_.write("payload.bin", random_bytes(1500, 13));
    struct Case
    {
        char const* what;
        bool flag;
    };
    for (Case const c : {Case{"switch -l", true}, Case{"key l", false}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-s", "60", "-t", "3", payload};
        if (c.flag) {
            args.insert(args.begin(), "-l");
        }
        Sender_run run(tmp_, xvfb_.display(), args);
        Sender_window win(*x_);
        ASSERT_TRUE(win.found()) << "no window; stderr:\n" << run.err();
        Rgb_image shot;
        ASSERT_TRUE(
            win.wait_for([](Rgb_image const& s) { return strip_has(s, startup_bar); }, shot));
        if (!c.flag) {
            x_->press_key(win.id(), "l");
        }
        // Startup, data, then the first file's startup again instead of the end.
        ASSERT_TRUE(
            win.wait_for([](Rgb_image const& s) { return pixel_is(s, 5, 5, data_bar); }, shot))
            << "no data phase";
        ASSERT_TRUE(
            win.wait_for([](Rgb_image const& s) { return pixel_is(s, 654, 5, startup_bar); }, shot))
            << "the list did not start over; " << describe(run.process().wait_for_exit(0));
        x_->press_key(win.id(), "q");
        run.expect_exit_zero("q after the restart");
    }
}

// A named pipe without a writer between two files: skipped with one line, the
// files around it are sent, and q still ends the run.
TEST_F(Sender_gui, APipeInTheListIsSkippedAndQStillEnds)
{
    std::string const first = tmp_.write("first.bin", random_bytes(1500, 14));
    std::string const last = tmp_.write("last.bin", random_bytes(1500, 15));
    std::string const pipe = tmp_.path + "/pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Looping: the program would never end on its own.
    Sender_run run(tmp_, xvfb_.display(), {"-l", "-s", "60", "-t", "3", first, pipe, last});
    Sender_window win(*x_);
    ASSERT_TRUE(win.found()) << "no window; stderr:\n" << run.err();

    // Header frames name their file: the first file, then the last one.
    std::vector<std::string> names;
    Rgb_image shot;
    bool const reached_last = win.wait_for(
        [&](Rgb_image const& s) {
            std::vector<uint8_t> const bytes = decode_qr(s);
            auto const frame = qrbeam::format::parse_frame(bytes.data(), bytes.size());
            if (frame && frame->kind == qrbeam::format::Frame_kind::header &&
                (names.empty() || names.back() != frame->header.name)) {
                names.push_back(frame->header.name);
            }
            return !names.empty() && names.back() == "last.bin";
        },
        shot, 60);
    EXPECT_TRUE(reached_last) << "the file after the pipe was not sent; stderr:\n" << run.err();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "first.bin");

    x_->press_key(win.id(), "q");
    run.expect_exit_zero("q after the pipe");
    std::string const err = run.err();
    std::string const message =
        "File /" + pipe + " is not a regular file (a pipe or a device), skipped!\n";
    EXPECT_NE(err.find(message), std::string::npos) << err;
    EXPECT_EQ(err.find("does not exist"), std::string::npos) << err;
}

TEST_F(Sender_gui, FullscreenAndBackUnderAWindowManager)
{
    // "fixed" is built into the X server; evilwm's own default font may be missing.
    Child_process wm(Launch{{"evilwm", "-fn", "fixed"}, {}, {{"DISPLAY", xvfb_.display()}}});
    ASSERT_TRUE(wait_until([&] { return x_->window_manager_running(); }, window_timeout_s))
        << "evilwm did not start";

    // A list of missing files never yields an image: every presentation shows
    // the empty square in the fill gray, which makes its edges visible.
    std::string const missing = tmp_.path + "/missing.bin";
    Sender_run run(tmp_, xvfb_.display(), {"-l", "-s", "60", "-t", "3", missing});
    Sender_window win(*x_);
    ASSERT_TRUE(win.found()) << "no window; stderr:\n" << run.err();
    ASSERT_TRUE(win.wait_for_size(660, 705));

    // A window that has just changed size can still show what lay under it
    // before; the first picture in the new layout is waited for, then checked.
    auto const shows = [&](Layout const& l) {
        Rgb_image shot;
        win.wait_for([&](Rgb_image const& s) { return off_layout(s, l).empty(); }, shot);
        expect_layout(shot, l);
    };
    Layout const windowed{windowed_strip, windowed_square, gray};
    shows(windowed);

    // 1920 x 1080: area 1920 x 1035, square from (597.75, 155.25) to
    // (1322.25, 879.75) in drawing space, strip 1910 wide.
    x_->press_key(win.id(), "f");
    ASSERT_TRUE(win.wait_for_size(1920, 1080)) << "no fullscreen";
    shows(Layout{Rect{5, 5, 1914, 39}, Rect{598, 200, 1321, 924}, gray});

    x_->press_key(win.id(), "f");
    ASSERT_TRUE(win.wait_for_size(660, 705)) << "no return to the window";
    shows(windowed);

    // Nothing was sent: the quit says so in its status.
    x_->press_key(win.id(), "q");
    run.expect_exit(3, "q");
    EXPECT_NE(run.err().find("File /" + missing + " does not exist!\n"), std::string::npos);
}

TEST(Sender_without_gl, DrawsNothingAndStillQuits)
{
    // Without GLX the window, and so the OpenGL context, cannot be made; the
    // program goes on without drawing and still ends on a quit request.
    Temp_dir tmp;
    Xvfb_server xvfb({"-extension", "GLX"});
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
    std::string const payload = tmp.write("payload.bin", random_bytes(500, 15));
    Sender_run run(tmp, xvfb.display(), {"-l", "-s", "60", "-t", "3", payload});
    std::string const message = "OpenGL context could not be created! SDL Error: ";
    ASSERT_TRUE(
        wait_until([&] { return run.err().find(message) != std::string::npos; }, window_timeout_s))
        << run.err();
    run.process().send_signal(SIGTERM);
    run.expect_exit_zero("SIGTERM without a context");
}

// The number of an X display with no server behind it.
std::string unreachable_display()
{
    for (int n = 4000;; ++n) {
        if (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0) {
            return ":" + std::to_string(n);
        }
    }
}

TEST(Sender_exit_status, NoDisplayEndsWithTwo)
{
    Temp_dir tmp;
    std::string const payload = tmp.write("payload.bin", random_bytes(500, 14));
    std::string const message = "Error in the number of the displays \n";
    struct Case
    {
        char const* what;
        std::string display;
        std::string driver;
    } const cases[] = {
        {"no DISPLAY, x11 asked for", "", "x11"},
        {"no DISPLAY, SDL's own choice", "", ""},
        {"DISPLAY with no server, x11 asked for", unreachable_display(), "x11"},
        {"DISPLAY with no server, SDL's own choice", unreachable_display(), ""},
    };
    // The no-display end races the main thread's event loop; repeat it.
    for (int round = 0; round < 2; ++round) {
        for (Case const& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", round " << round);
            Sender_run run(tmp, c.display, {"-s", "60", "-t", "3", payload}, c.driver);
            run.expect_exit(2, "no display");
            std::string const err = run.err();
            EXPECT_NE(err.find(message), std::string::npos) << err;
        }
    }
}

TEST(Sender_exit_status, ZeroOnlyWhenSomeFileWasSent)
{
    // On the offscreen driver, asked for by name, the transmission runs to
    // its end.
    Temp_dir tmp;
    std::string const payload = tmp.write("payload.bin", random_bytes(500, 14));
    std::string const missing = tmp.path + "/missing.bin";
    std::string const also_missing = tmp.path + "/also missing.bin";
    std::string const pipe = tmp.path + "/pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    struct Case
    {
        std::vector<std::string> files;
        int status;
    } const cases[] = {
        {{missing}, 3}, {{missing, also_missing}, 3}, {{pipe, missing}, 3}, {{missing, payload}, 0},
        {{payload}, 0},
    };
    for (Case const& c : cases) {
        std::vector<std::string> args = {"-s", "60", "-t", "3"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        SCOPED_TRACE(testing::Message() << c.files.size() << " files, first " << c.files[0]);
        Sender_run run(tmp, "", args, "offscreen");
        run.expect_exit(c.status, "the last file");
        std::string const err = run.err();
        EXPECT_EQ(err.find("Error in the number of the displays"), std::string::npos) << err;
        for (std::string const& f : c.files) {
            if (f != payload && f != pipe) {
                EXPECT_NE(err.find("File /" + f + " does not exist!\n"), std::string::npos) << err;
            }
        }
    }
}

} // namespace
