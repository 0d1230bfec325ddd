// SPDX-License-Identifier: MIT
// qrbeam-frames FILE DIR: writes the frames the sender would show for FILE
// as PGM images in DIR (frame-000000.pgm, ...): a few header frames, spread
// over a short startup as the sender's are, then every frame of the data
// phase; with --passes N, the frames of N passes of a looping sender, one
// after the other (each pass shows parity the ones before it did not); with
// --wait_coding, a header phase that lasts until the library has settled the
// file's coding, as tests need whatever the machine's load. For
// looking at frames and for tests that decode images from disk. It drives the library exactly as
// the sender does, through Qr_frame_producer; each image is written under a temporary name and
// renamed, so DIR never holds half an image.
#include "format/sender_settings.h"
#include "framegen/qr_frame_producer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <tclap/CmdLine.h>
#include <unistd.h>

namespace {

bool write_pgm(std::string const& path, char const* pixels, int side, int scale)
{
    std::string temporary = path + ".part";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f)
        return false;
    int out_side = side * scale;
    bool ok = std::fprintf(f, "P5\n%d %d\n255\n", out_side, out_side) > 0;
    std::string row(size_t(out_side), '\0');
    for (int y = 0; ok && y < side; y++) {
        for (int x = 0; x < out_side; x++)
            row[size_t(x)] = pixels[size_t(y) * side + x / scale];
        for (int r = 0; ok && r < scale; r++)
            ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    ok = std::fclose(f) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    std::remove(temporary.c_str());
    return false;
}

struct Options
{
    std::string file, out_dir;
    int capacity = qrbeam::format::sender_frame_capacity.default_value;
    int percent = qrbeam::format::sender_error_percent.default_value;
    int headers = 3, scale = 3, startup_ms = 500, passes = 1;
    bool wait_coding = false; // the header phase lasts until the coding is settled
};

struct Written
{
    int images = 0;      // images written so far, over all passes
    int data_frames = 0; // of them, data-phase frames
};

std::string working_dir()
{
    char buffer[4096];
    if (!getcwd(buffer, sizeof buffer))
        return ".";
    std::string dir = buffer;
    return dir == "/" ? std::string() : dir;
}

// One pass as the sender makes it: a new producer for the file, pulled as
// the sender pulls it.
class Sender_pass {
  public:
    explicit Sender_pass(Options const& options) : o(options)
    {
        std::string dir = !o.file.empty() && o.file[0] == '/' ? std::string() : working_dir();
        producer.set_external_file_info(o.file.c_str(), dir.c_str(), o.capacity, o.percent / 100.0,
                                        511);
    }

    // The next frame's image (owned by the producer until the next pull):
    // the header frames, spread over the startup, then the data phase. False
    // when the file has ended; the library has said why if it ended early.
    // With wait_coding, header frames go on until the library has settled
    // whether the file goes compressed, so the frames do not hang on the
    // machine's speed.
    bool pull(char*& pixels, int& side)
    {
        if (header_pulls < 0 && pulls >= o.headers && !is_coding_pending()) {
            producer.tell_no_more_generating_header();
            header_pulls = pulls;
        } else if (header_pulls < 0 && pulls >= o.headers) {
            usleep(useconds_t(wait_step_ms) * 1000);
        } else if (pulls > 0 && pulls < o.headers) {
            usleep(useconds_t(o.startup_ms) * 1000 / useconds_t(o.headers - 1));
        }
        if (producer.produce_next_qr_grayscale_image_to_mem(&pixels, &side) == 1) {
            return false;
        }
        pulls++;
        return true;
    }

    // The frame last pulled belongs to the data phase.
    bool is_data_frame() const { return header_pulls >= 0 && pulls > header_pulls; }

    // After the end: data_frames frames of the data phase were all of them.
    bool is_complete(int data_frames)
    {
        int total = producer.tell_how_much_frames_will_be_generated();
        return total > 0 && data_frames >= total;
    }

  private:
    // Before the header phase ends, the library counts no data frames
    // until it has settled the coding.
    bool is_coding_pending()
    {
        return o.wait_coding && producer.tell_how_much_frames_will_be_generated() == 0;
    }

    static constexpr int wait_step_ms = 10; // between header frames while the coding is pending

    Options const& o;
    Qr_frame_producer producer;
    int pulls = 0;         // frames pulled so far
    int header_pulls = -1; // header frames pulled, once the header phase has ended
};

// Writes image number `index` into o.out_dir; false after saying why.
bool write_frame_image(Options const& o, int index, char const* pixels, int side)
{
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%06d.pgm", index);
    if (write_pgm(o.out_dir + name, pixels, side, o.scale)) {
        return true;
    }
    std::fprintf(stderr, "qrbeam-frames: cannot write '%s%s': %s\n", o.out_dir.c_str(), name,
                 std::strerror(errno));
    return false;
}

// Writes the images of one pass. False when the file ends early or an image
// cannot be written.
bool write_pass(Options const& o, Written& w)
{
    Sender_pass pass(o);
    char* pixels = nullptr;
    int side = 0, data_frames = 0;
    while (pass.pull(pixels, side)) {
        if (!write_frame_image(o, w.images, pixels, side)) {
            return false;
        }
        w.images++;
        data_frames += pass.is_data_frame();
    }
    w.data_frames += data_frames;
    return pass.is_complete(data_frames);
}

// "MIN to MAX", as the help text gives a range.
std::string range_text(qrbeam::format::Setting_range const& r)
{
    return std::to_string(r.min) + " to " + std::to_string(r.max);
}

// Reads the command line into o; false after printing why.
bool read_command_line(int argc, char** argv, Options& o)
{
    auto const& capacity = qrbeam::format::sender_frame_capacity;
    auto const& percent = qrbeam::format::sender_error_percent;
    try {
        TCLAP::CmdLine cmd("Writes the QR frames of a file as PGM images", ' ', QRBEAM_VERSION);
        TCLAP::ValueArg<int> capacity_arg("q", "qrsize",
                                          "bytes per QR frame (" + range_text(capacity) + ")",
                                          false, capacity.default_value, "int", cmd);
        TCLAP::ValueArg<int> percent_arg("e", "percent_maxallowederror",
                                         "share of data frames that may be missed (" +
                                             range_text(percent) + ")",
                                         false, percent.default_value, "int", cmd);
        TCLAP::ValueArg<int> headers_arg(
            "H", "headers", "header frames before the data (0 to 1000)", false, 3, "int", cmd);
        TCLAP::ValueArg<int> startup_arg(
            "t", "startup_ms",
            "milliseconds over which the header frames are pulled (0 to 60000), as the sender's "
            "startup phase gives the library time to hash the file",
            false, 500, "int", cmd);
        TCLAP::ValueArg<int> scale_arg("s", "scale", "pixels per module (1 to 16)", false, 3, "int",
                                       cmd);
        TCLAP::ValueArg<int> passes_arg(
            "p", "passes", "passes of a looping sender to write (1 to 1000)", false, 1, "int", cmd);
        TCLAP::SwitchArg wait_arg("w", "wait_coding",
                                  "go on with header frames until the file's coding (compressed or "
                                  "not) is settled, whatever the machine's speed",
                                  cmd);
        TCLAP::UnlabeledValueArg<std::string> file_arg("FILE", "file to send", true, "", "FILE",
                                                       cmd);
        TCLAP::UnlabeledValueArg<std::string> dir_arg("DIR", "folder for the images", true, "",
                                                      "DIR", cmd);
        cmd.parse(argc, argv);
        o.file = file_arg.getValue();
        o.out_dir = dir_arg.getValue();
        o.capacity = capacity_arg.getValue();
        o.percent = percent_arg.getValue();
        o.headers = headers_arg.getValue();
        o.scale = scale_arg.getValue();
        o.startup_ms = startup_arg.getValue();
        o.passes = passes_arg.getValue();
        o.wait_coding = wait_arg.getValue();
    } catch (TCLAP::ArgException const& e) {
        std::fprintf(stderr, "qrbeam-frames: %s: %s\n", e.argId().c_str(), e.error().c_str());
        return false;
    }
    return true;
}

// Each option within the range its --help text gives.
bool is_in_range(Options const& o)
{
    auto const& capacity = qrbeam::format::sender_frame_capacity;
    auto const& percent = qrbeam::format::sender_error_percent;
    return o.capacity >= capacity.min && o.capacity <= capacity.max && o.percent >= percent.min &&
           o.percent <= percent.max && o.headers >= 0 && o.headers <= 1000 && o.scale >= 1 &&
           o.scale <= 16 && o.startup_ms >= 0 && o.startup_ms <= 60000 && o.passes >= 1 &&
           o.passes <= 1000;
}

// The command line's options, within their ranges; false after printing why.
bool parse_options(int argc, char** argv, Options& o)
{
    if (!read_command_line(argc, argv, o)) {
        return false;
    }
    if (!is_in_range(o)) {
        std::fprintf(stderr, "qrbeam-frames: an option is out of range (see --help)\n");
        return false;
    }
    return true;
}

// Creates dir unless it exists; false after printing why.
bool make_output_dir(std::string const& dir)
{
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "qrbeam-frames: cannot create '%s': %s\n", dir.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse_options(argc, argv, o)) {
        return 2;
    }
    if (!make_output_dir(o.out_dir)) {
        return 1;
    }
    Written w;
    for (int pass = 0; pass < o.passes; pass++) {
        if (!write_pass(o, w)) {
            return 1;
        }
    }
    std::printf("%d images in %s (%d header frames, %d data-phase frames)\n", w.images,
                o.out_dir.c_str(), w.images - w.data_frames, w.data_frames);
    return 0;
}
