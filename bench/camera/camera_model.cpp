// SPDX-License-Identifier: MIT
// camera_model: what a phone camera makes of the sender's window. Input is a
// lossless recording of the window (x11grab at several times the sender's
// rate); output is an H.264 video as a phone would store it.
//
// The recording is turned into a timeline of distinct screen states; a
// change is placed at a random moment between the grab that last showed the
// old state and the one that first showed the new, so tears do not snap to
// the recording's grid. Each camera frame integrates, row by row, every state
// its exposure overlaps, in linear light; row y starts its exposure
// y / height * readout later than row 0 (rolling shutter). Then come the
// screen's pixel grid (moire, from sampling it with 2 x 2 points per camera
// pixel), a perspective view of the tilted screen, glare, lens blur, the
// sensor's gamma and noise, and H.264 4:2:0 at a fixed bit rate (the
// `ffmpeg` command encodes). Gray only: the frames are gray.
//
// With --swaps, a change is placed at the moment the sender swapped the new
// state onto the screen (its log, on the recording's clock), the last swap
// before the grab that first showed it, instead of at a random moment: the
// recording's grabs only bound it to a grab interval, and the frames the
// camera sees then last as long as the sender kept them up.
//
// With --refresh, changes are moved to the screen's next refresh and every
// frame stays at least one refresh, as on a display with vsync; a sender on
// a busy machine without vsync (the virtual display of the tests) shows some
// frames for a few milliseconds only, which no real screen does.
//
// Deliberately simple: no lens distortion, no auto exposure, no colour.
// Seeded: the same input and flags give the same video.
#include "receiver/recv_input.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

struct Settings
{
    std::string input, output;
    double fps = 30;                                 // camera frames per second
    double exposure_ms = 1000.0 / 60;                // each row integrates this long
    double readout_ms = 25;                          // row 0 to the last row
    double tilt_deg = 4, yaw_deg = -3, roll_deg = 2; // the screen about x, y, z
    double scale = 1.2;                              // camera pixels per screen pixel at the centre
    double blur_px = 1.0;                            // lens blur sigma, camera pixels
    double glare = 0.15;         // peak of a broad veiling glare, share of white
    double gamma = 2.2;          // output = linear ^ (1 / gamma)
    double moire = 0.3;          // depth of the screen's pixel-grid pattern
    double noise = 3;            // gray levels, standard deviation
    std::string bitrate = "17M"; // H.264
    std::string truth;           // where to list what each camera frame shows
    std::string swaps;           // the sender's buffer swaps, seconds on the recording's clock
    double refresh_hz = 0;       // the screen's refresh with vsync; 0: as recorded
    int width = 1920, height = 1080;
    unsigned seed = 1;
};

char const usage[] = "usage: camera_model [options] RECORDING OUTPUT.mp4\n"
                     "  --fps F          camera frame rate (30)\n"
                     "  --exposure MS    exposure time per row (16.67)\n"
                     "  --readout MS     rolling shutter, first row to last (25)\n"
                     "  --tilt D --yaw D --roll D   screen angles in degrees (4 -3 2)\n"
                     "  --scale S        camera pixels per screen pixel (1.2)\n"
                     "  --blur PX        lens blur sigma (1)\n"
                     "  --glare G        glare peak, share of white (0.15)\n"
                     "  --gamma G        sensor gamma (2.2)\n"
                     "  --moire D        screen pixel-grid depth, 0..1 (0.3)\n"
                     "  --noise SD       noise, gray levels (3)\n"
                     "  --refresh HZ     show each frame for whole refreshes, as a screen with\n"
                     "                   vsync does, whatever the recorded timing (off)\n"
                     "  --bitrate R      H.264 bit rate, as ffmpeg reads it (17M)\n"
                     "  --swaps FILE     the sender's buffer swaps, one time a line, in seconds\n"
                     "                   from the recording's first frame: changes happen then\n"
                     "  --truth FILE     list, per camera frame, the screen states it shows and\n"
                     "                   in which rows (see write_truth)\n"
                     "  --size WxH       camera frame size (1920x1080)\n"
                     "  --seed N         random seed (1)\n";

bool parse_number(char const* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(out);
}

bool parse_settings(int argc, char** argv, Settings& s, std::string& error)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag.rfind("--", 0) != 0) {
            positional.push_back(flag);
            continue;
        }
        if (i + 1 >= argc) {
            error = flag + " needs a value";
            return false;
        }
        char const* value = argv[++i];
        double v = 0;
        struct Number
        {
            char const* name;
            double* field;
        } const numbers[] = {{"--fps", &s.fps},
                             {"--exposure", &s.exposure_ms},
                             {"--readout", &s.readout_ms},
                             {"--tilt", &s.tilt_deg},
                             {"--yaw", &s.yaw_deg},
                             {"--roll", &s.roll_deg},
                             {"--scale", &s.scale},
                             {"--blur", &s.blur_px},
                             {"--glare", &s.glare},
                             {"--gamma", &s.gamma},
                             {"--moire", &s.moire},
                             {"--noise", &s.noise},
                             {"--refresh", &s.refresh_hz}};
        bool known = false;
        for (auto const& n : numbers) {
            if (flag == n.name) {
                if (!parse_number(value, v)) {
                    error = flag + ": not a number: '" + value + "'";
                    return false;
                }
                *n.field = v;
                known = true;
            }
        }
        if (known)
            continue;
        if (flag == "--bitrate") {
            s.bitrate = value;
        } else if (flag == "--swaps") {
            s.swaps = value;
        } else if (flag == "--truth") {
            s.truth = value;
        } else if (flag == "--size") {
            if (std::sscanf(value, "%dx%d", &s.width, &s.height) != 2 || s.width < 16 ||
                s.height < 16 || s.width % 2 || s.height % 2) {
                error =
                    "--size: want an even WxH such as 1920x1080, not '" + std::string(value) + "'";
                return false;
            }
        } else if (flag == "--seed") {
            s.seed = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        } else {
            error = "unknown option '" + flag + "'";
            return false;
        }
    }
    if (positional.size() != 2) {
        error = "want a recording and an output file";
        return false;
    }
    s.input = positional[0];
    s.output = positional[1];
    if (s.fps <= 0 || s.exposure_ms <= 0 || s.readout_ms < 0 || s.scale <= 0 || s.blur_px < 0 ||
        s.gamma <= 0 || s.noise < 0 || s.moire < 0 || s.moire > 1 || s.glare < 0 ||
        s.refresh_hz < 0) {
        error = "a setting is out of range (rates, times and sizes positive, moire 0..1)";
        return false;
    }
    return true;
}

// One screen state: the window's pixels in linear light, shown from start_s.
struct Screen_state
{
    std::vector<float> linear;
    double start_s = 0;
    long grab = 0; // the recording's frame it first appeared in
};

// Where each camera pixel looks on the screen: 4 sample points, as indices
// into a screen state (or -1 off the window) and grid weights.
struct Sample_map
{
    std::vector<std::array<int32_t, 4>> index;
    std::vector<std::array<float, 4>> weight;
};

using Mat3 = std::array<double, 9>;

Mat3 multiply(Mat3 const& a, Mat3 const& b)
{
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    return r;
}

Mat3 invert(Mat3 const& m)
{
    double const a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7],
                 i = m[8];
    double const det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
            (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
            (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

// Camera pixel (x, y, 1) -> screen pixel (u, v, 1), homogeneous. The window
// centre lies on the optical axis at the distance that gives `scale`.
Mat3 camera_to_screen(Settings const& s, int screen_w, int screen_h)
{
    double const pi = 3.14159265358979323846;
    double const f = 0.8 * s.width; // focal length in camera pixels
    double const distance = f / s.scale;
    double const ax = s.tilt_deg * pi / 180, ay = s.yaw_deg * pi / 180, az = s.roll_deg * pi / 180;
    Mat3 const rx = {1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax)};
    Mat3 const ry = {std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay)};
    Mat3 const rz = {std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0, 1};
    Mat3 const r = multiply(rz, multiply(ry, rx));
    // Screen point (u, v) sits at R (u - w/2, v - h/2, 0) + (0, 0, distance).
    Mat3 const plane = {r[0], r[1], -r[0] * screen_w / 2 - r[1] * screen_h / 2,
                        r[3], r[4], -r[3] * screen_w / 2 - r[4] * screen_h / 2,
                        r[6], r[7], -r[6] * screen_w / 2 - r[7] * screen_h / 2 + distance};
    Mat3 const k = {f, 0, s.width / 2.0, 0, f, s.height / 2.0, 0, 0, 1};
    return invert(multiply(k, plane));
}

Sample_map make_sample_map(Settings const& s, int screen_w, int screen_h)
{
    Mat3 const h = camera_to_screen(s, screen_w, screen_h);
    double const pi = 3.14159265358979323846;
    Sample_map map;
    std::size_t const n = static_cast<std::size_t>(s.width) * s.height;
    map.index.resize(n);
    map.weight.resize(n);
    double const offsets[2] = {0.25, 0.75};
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            std::size_t const p = static_cast<std::size_t>(y) * s.width + x;
            for (int j = 0; j < 4; ++j) {
                double const cx = x + offsets[j & 1], cy = y + offsets[j >> 1];
                double const w = h[6] * cx + h[7] * cy + h[8];
                double const u = (h[0] * cx + h[1] * cy + h[2]) / w;
                double const v = (h[3] * cx + h[4] * cy + h[5]) / w;
                if (u < 0 || v < 0 || u >= screen_w || v >= screen_h) {
                    map.index[p][j] = -1;
                    map.weight[p][j] = 0;
                    continue;
                }
                int const iu = static_cast<int>(u), iv = static_cast<int>(v);
                // The lit part of a screen pixel is brightest at its centre.
                double const grid = (1 + std::cos(2 * pi * (u - iu - 0.5))) *
                                    (1 + std::cos(2 * pi * (v - iv - 0.5))) / 4;
                map.index[p][j] = iv * screen_w + iu;
                map.weight[p][j] = static_cast<float>(((1 - s.moire) + s.moire * grid) / 4);
            }
        }
    }
    return map;
}

// The share of a row's exposure, which ends at `end_s`, that state `i` was
// on the screen for.
double shown_share(std::deque<Screen_state> const& states, std::size_t i, double end_s,
                   double exposure_s)
{
    double const from = states[i].start_s;
    double const to = i + 1 < states.size() ? states[i + 1].start_s : 1e300;
    return std::max(0.0, std::min(end_s, to) - std::max(end_s - exposure_s, from)) / exposure_s;
}

// Rows of camera frame `k` are exposed over [row_end - exposure, row_end],
// row_end = t + y / height * readout. Adds each state's share, per row, into
// `linear`.
void expose(Settings const& s, Sample_map const& map, std::deque<Screen_state> const& states,
            double frame_s, std::vector<float>& linear)
{
    float const background = 0.03f; // the bezel and the desk around the window
    std::fill(linear.begin(), linear.end(), 0.f);
    double const exposure = s.exposure_ms / 1000, readout = s.readout_ms / 1000;
    std::vector<float> share(states.size());
    for (int y = 0; y < s.height; ++y) {
        double const end = frame_s + readout * y / s.height;
        for (std::size_t i = 0; i < states.size(); ++i)
            share[i] = static_cast<float>(shown_share(states, i, end, exposure));
        float* row = linear.data() + static_cast<std::size_t>(y) * s.width;
        for (std::size_t i = 0; i < states.size(); ++i) {
            if (share[i] <= 0)
                continue;
            float const* screen = states[i].linear.data();
            for (int x = 0; x < s.width; ++x) {
                std::size_t const p = static_cast<std::size_t>(y) * s.width + x;
                float acc = 0;
                for (int j = 0; j < 4; ++j) {
                    int32_t const at = map.index[p][j];
                    acc += at < 0 ? background / 4 : map.weight[p][j] * screen[at];
                }
                row[x] += share[i] * acc;
            }
        }
    }
}

// One line per camera frame, for telling what a receiver missed from what was
// never there: "K G:FIRST-LAST:PURE_FIRST-PURE_LAST ..." for every screen
// state the frame's rows saw, G the recording's frame the state first
// appeared in, FIRST-LAST the rows that saw any of it and PURE_FIRST-
// PURE_LAST those that saw nothing else ("G:FIRST-LAST:-" when none did).
void write_truth(Settings const& s, std::deque<Screen_state> const& states, double frame_s,
                 long frame, std::FILE* out)
{
    double const exposure = s.exposure_ms / 1000, readout = s.readout_ms / 1000;
    std::fprintf(out, "%ld", frame);
    for (std::size_t i = 0; i < states.size(); ++i) {
        int first = -1, last = -1, pure_first = -1, pure_last = -1;
        for (int y = 0; y < s.height; ++y) {
            double const share = shown_share(states, i, frame_s + readout * y / s.height, exposure);
            if (share <= 0)
                continue;
            first = first < 0 ? y : first;
            last = y;
            if (share > 0.999) {
                pure_first = pure_first < 0 ? y : pure_first;
                pure_last = y;
            }
        }
        if (first < 0)
            continue;
        std::fprintf(out, " %ld:%d-%d:", states[i].grab, first, last);
        if (pure_first < 0)
            std::fprintf(out, "-");
        else
            std::fprintf(out, "%d-%d", pure_first, pure_last);
    }
    std::fprintf(out, "\n");
}

// A broad bright patch up and to the right, as a window or a lamp makes.
std::vector<float> make_glare(Settings const& s)
{
    std::vector<float> glare(static_cast<std::size_t>(s.width) * s.height);
    double const gx = 0.65 * s.width, gy = 0.3 * s.height, spread = 0.3 * s.height;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            double const d2 = (x - gx) * (x - gx) + (y - gy) * (y - gy);
            glare[static_cast<std::size_t>(y) * s.width + x] =
                static_cast<float>(s.glare * std::exp(-d2 / (2 * spread * spread)));
        }
    return glare;
}

// xorshift64*: the noise needs millions of draws a frame, not quality.
struct Fast_random
{
    uint64_t state;
    // Uniform in [-0.5, 0.5).
    float next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<float>((state * 0x2545F4914F6CDD1Dull) >> 40) / 16777216.f - 0.5f;
    }
};

void blur(Settings const& s, std::vector<float>& image, std::vector<float>& scratch)
{
    if (s.blur_px <= 0)
        return;
    int const radius = static_cast<int>(std::ceil(3 * s.blur_px));
    std::vector<float> kernel(2 * radius + 1);
    float sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[i + radius] =
            static_cast<float>(std::exp(-i * i / (2 * s.blur_px * s.blur_px)));
    for (auto& k : kernel)
        k /= sum;
    int const w = s.width, h = s.height;
    scratch.resize(image.size());
    for (int y = 0; y < h; ++y) {
        float const* in = image.data() + static_cast<std::size_t>(y) * w;
        float* out = scratch.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            for (int i = -radius; i <= radius; ++i)
                acc += kernel[i + radius] * in[std::clamp(x + i, 0, w - 1)];
            out[x] = acc;
        }
    }
    for (int y = 0; y < h; ++y) {
        float* out = image.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            for (int i = -radius; i <= radius; ++i)
                acc += kernel[i + radius] *
                       scratch[static_cast<std::size_t>(std::clamp(y + i, 0, h - 1)) * w + x];
            out[x] = acc;
        }
    }
}

// Gamma, noise and 8 bits. White on the screen maps to 0.85 of full scale,
// as auto exposure leaves some headroom.
void develop(Settings const& s, std::vector<float> const& linear, std::vector<float> const& glare,
             Fast_random& rng, std::vector<uint8_t>& out)
{
    static std::vector<float> curve;
    if (curve.empty()) {
        curve.resize(4097);
        for (std::size_t i = 0; i < curve.size(); ++i)
            curve[i] = static_cast<float>(255 * std::pow(i / 4096.0, 1 / s.gamma));
    }
    // Irwin-Hall: the sum of four uniforms is close enough to a Gaussian.
    float const noise_scale = static_cast<float>(s.noise * std::sqrt(3.0));
    out.resize(linear.size());
    for (std::size_t p = 0; p < linear.size(); ++p) {
        float const v = std::clamp(0.85f * (linear[p] + glare[p]), 0.f, 1.f) * 4096;
        float const n = (rng.next() + rng.next() + rng.next() + rng.next()) * noise_scale;
        out[p] = static_cast<uint8_t>(std::clamp(std::lround(curve[std::lround(v)] + n), 0l, 255l));
    }
}

// The times of a --swaps file, sorted; false, with `error` set, when it
// cannot be read or holds something other than times.
bool read_swaps(std::string const& path, std::vector<double>& times, std::string& error)
{
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        error = "cannot read '" + path + "'";
        return false;
    }
    char line[128];
    int number = 0;
    while (std::fgets(line, sizeof line, f)) {
        ++number;
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        double t = 0;
        if (text.empty())
            continue;
        if (!parse_number(text.c_str(), t)) {
            error = path + ":" + std::to_string(number) + ": not a time: '" + text + "'";
            std::fclose(f);
            return false;
        }
        times.push_back(t);
    }
    std::fclose(f);
    std::sort(times.begin(), times.end());
    if (times.empty()) {
        error = "no swaps in '" + path + "'";
        return false;
    }
    return true;
}

// How much later the recording's clock puts a change than the sender's swap
// log does (the swap returns after the picture is out, and a grab carries
// the time it was due): the shift, within 20 ms, under which the most of the
// recording's changes have a swap within the grab interval that shows them,
// the middle of the best. One more pass over the recording.
bool swap_offset(std::string const& input, std::vector<double> const& swaps, double& offset,
                 std::string& error)
{
    std::vector<std::pair<double, double>> changes; // (last grab before, first grab after)
    std::vector<uint8_t> last;
    double last_s = -1;
    std::atomic<bool> stop{false};
    bool const ok = qrbeam::receiver::read_gray_frames(
        {input, false, false},
        [&](qrbeam::receiver::Gray_frame&& f) {
            if (f.time_s < 0)
                f.time_s = last_s < 0 ? 0 : last_s + 1 / 120.0;
            if (last_s >= 0 && f.pixels != last)
                changes.push_back({last_s, f.time_s});
            last = std::move(f.pixels);
            last_s = f.time_s;
            return true;
        },
        stop, error);
    if (!ok)
        return false;
    auto swaps_in = [&](double from, double to) {
        return std::upper_bound(swaps.begin(), swaps.end(), to) -
               std::upper_bound(swaps.begin(), swaps.end(), from);
    };
    std::vector<double> best;
    long most = -1;
    for (int step = -80; step <= 80; ++step) {
        double const shift = step * 0.00025;
        long matched = 0;
        for (auto const& [from, to] : changes)
            matched += swaps_in(from - shift, to - shift) > 0;
        if (matched > most)
            best.clear();
        if (matched >= most) {
            most = matched;
            best.push_back(shift);
        }
    }
    offset = best[best.size() / 2];
    std::fprintf(stderr,
                 "camera_model: swaps %.2f ms later on the recording's clock; %ld of %zu "
                 "changes have one\n",
                 offset * 1000, most, changes.size());
    return true;
}

float to_linear(uint8_t v)
{
    return std::pow(v / 255.f, 2.2f);
}

} // namespace

int main(int argc, char** argv)
{
    Settings s;
    std::string error;
    if (!parse_settings(argc, argv, s, error)) {
        std::fprintf(stderr, "camera_model: %s\n%s", error.c_str(), usage);
        return 2;
    }
    std::FILE* truth = nullptr;
    if (!s.truth.empty() && !(truth = std::fopen(s.truth.c_str(), "w"))) {
        std::fprintf(stderr, "camera_model: cannot write '%s'\n", s.truth.c_str());
        return 1;
    }
    long grabs = 0;
    std::vector<double> swaps;
    double shift = 0;
    if (!s.swaps.empty() &&
        (!read_swaps(s.swaps, swaps, error) || !swap_offset(s.input, swaps, shift, error))) {
        std::fprintf(stderr, "camera_model: %s\n", error.c_str());
        return 1;
    }
    for (double& t : swaps)
        t += shift;
    std::string const command =
        "ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt gray -s " + std::to_string(s.width) +
        "x" + std::to_string(s.height) + " -framerate " + std::to_string(s.fps) +
        " -i - -c:v libx264 -preset veryfast -b:v " + s.bitrate + " -maxrate " + s.bitrate +
        " -bufsize " + s.bitrate + " -pix_fmt yuv420p -y '" + s.output + "'";
    std::FILE* encoder = popen(command.c_str(), "w");
    if (!encoder) {
        std::fprintf(stderr, "camera_model: cannot start ffmpeg\n");
        return 1;
    }
    std::mt19937 rng(s.seed);
    std::deque<Screen_state> states;
    std::vector<uint8_t> last_pixels;
    Sample_map map;
    int screen_w = 0, screen_h = 0;
    double last_grab_s = -1, next_frame_s = -1;
    long frames_out = 0;
    std::vector<float> linear(static_cast<std::size_t>(s.width) * s.height), scratch;
    std::vector<uint8_t> out;
    std::vector<float> const glare = make_glare(s);
    Fast_random noise{0x9E3779B97F4A7C15ull ^ s.seed};
    double const exposure = s.exposure_ms / 1000, readout = s.readout_ms / 1000;
    // The shift fitted is an average: a swap a little after a grab's time may
    // still be the one it showed.
    double const grab_slack_s = 0.002;
    long swapped = 0, changes = 0;

    // Emits every camera frame whose rows have all been exposed by `known_s`.
    auto emit_ready = [&](double known_s) {
        while (next_frame_s >= 0 && next_frame_s + readout <= known_s) {
            while (states.size() > 1 && states[1].start_s <= next_frame_s - exposure)
                states.pop_front();
            expose(s, map, states, next_frame_s, linear);
            if (truth)
                write_truth(s, states, next_frame_s, frames_out, truth);
            blur(s, linear, scratch);
            develop(s, linear, glare, noise, out);
            if (std::fwrite(out.data(), 1, out.size(), encoder) != out.size())
                return false;
            ++frames_out;
            next_frame_s += 1 / s.fps;
        }
        return true;
    };

    std::atomic<bool> stop{false};
    bool write_failed = false;
    bool const read_ok = qrbeam::receiver::read_gray_frames(
        {s.input, false, false},
        [&](qrbeam::receiver::Gray_frame&& f) {
            long const grab = grabs++;
            if (f.time_s < 0)
                f.time_s = last_grab_s < 0 ? 0 : last_grab_s + 1 / 120.0;
            if (states.empty()) {
                screen_w = f.width;
                screen_h = f.height;
                map = make_sample_map(s, screen_w, screen_h);
                next_frame_s = f.time_s + exposure;
            } else if (f.width != screen_w || f.height != screen_h) {
                return true;
            }
            if (states.empty() || f.pixels != last_pixels) {
                std::uniform_real_distribution<double> when(
                    last_grab_s < 0 ? f.time_s : last_grab_s, f.time_s);
                Screen_state state;
                state.start_s = when(rng);
                state.grab = grab;
                ++changes;
                if (!swaps.empty() && !states.empty()) {
                    // The last swap before this grab, after the state before.
                    auto const after =
                        std::upper_bound(swaps.begin(), swaps.end(), f.time_s + grab_slack_s);
                    if (after != swaps.begin() && *(after - 1) > states.back().start_s &&
                        *(after - 1) > last_grab_s - grab_slack_s) {
                        state.start_s = *(after - 1);
                        ++swapped;
                    }
                }
                if (s.refresh_hz > 0) {
                    // The next refresh after the change, and never two
                    // frames in one refresh.
                    double slot = std::ceil(state.start_s * s.refresh_hz);
                    if (!states.empty())
                        slot = std::max(slot, std::round(states.back().start_s * s.refresh_hz) + 1);
                    state.start_s = slot / s.refresh_hz;
                }
                state.linear.resize(f.pixels.size());
                std::transform(f.pixels.begin(), f.pixels.end(), state.linear.begin(), to_linear);
                states.push_back(std::move(state));
                last_pixels = std::move(f.pixels);
                if (!emit_ready(states.back().start_s)) {
                    write_failed = true;
                    return false;
                }
            }
            last_grab_s = f.time_s;
            return true;
        },
        stop, error);
    if (!write_failed)
        emit_ready(last_grab_s);
    int const encoder_status = pclose(encoder);
    if (truth && std::fclose(truth) != 0) {
        std::fprintf(stderr, "camera_model: cannot write '%s'\n", s.truth.c_str());
        return 1;
    }
    if (!read_ok) {
        std::fprintf(stderr, "camera_model: %s\n", error.c_str());
        return 1;
    }
    if (write_failed || encoder_status != 0) {
        std::fprintf(stderr, "camera_model: ffmpeg failed writing '%s'\n", s.output.c_str());
        return 1;
    }
    std::fprintf(stderr, "camera_model: %ld frames, %zu screen states in view at the end\n",
                 frames_out, states.size());
    if (!swaps.empty())
        std::fprintf(stderr, "camera_model: %ld of %ld changes at a swap\n", swapped, changes);
    return 0;
}
