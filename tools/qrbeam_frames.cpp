// SPDX-License-Identifier: MIT
// qrbeam-frames FILE DIR: writes the frames the sender would show for FILE
// as PGM images in DIR (frame-000000.pgm, ...): a few header frames, spread
// over a short startup as the sender's are, then every frame of the data
// phase. For looking at frames and for tests that
// decode images from disk. It drives the library exactly as the sender does,
// through Qr_frame_producer; each image is written under a temporary name
// and renamed, so DIR never holds half an image.
#include "qr_frame_producer.h"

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

std::string working_dir()
{
    char buffer[4096];
    if (!getcwd(buffer, sizeof buffer))
        return ".";
    std::string dir = buffer;
    return dir == "/" ? std::string() : dir;
}

} // namespace

int main(int argc, char** argv)
{
    std::string file, out_dir;
    int capacity = 585, percent = 50, headers = 3, scale = 3, startup_ms = 500;
    try {
        TCLAP::CmdLine cmd("Writes the QR frames of a file as PGM images", ' ', "1");
        TCLAP::ValueArg<int> capacity_arg("q", "qrsize", "bytes per QR frame (95 to 1205)", false,
                                          585, "int", cmd);
        TCLAP::ValueArg<int> percent_arg("e", "percent_maxallowederror",
                                         "share of data frames that may be missed (20 to 80)",
                                         false, 50, "int", cmd);
        TCLAP::ValueArg<int> headers_arg(
            "H", "headers", "header frames before the data (0 to 1000)", false, 3, "int", cmd);
        TCLAP::ValueArg<int> startup_arg(
            "t", "startup_ms",
            "milliseconds over which the header frames are pulled (0 to 60000), as the sender's "
            "startup phase gives the library time to hash the file",
            false, 500, "int", cmd);
        TCLAP::ValueArg<int> scale_arg("s", "scale", "pixels per module (1 to 16)", false, 3, "int",
                                       cmd);
        TCLAP::UnlabeledValueArg<std::string> file_arg("FILE", "file to send", true, "", "FILE",
                                                       cmd);
        TCLAP::UnlabeledValueArg<std::string> dir_arg("DIR", "folder for the images", true, "",
                                                      "DIR", cmd);
        cmd.parse(argc, argv);
        file = file_arg.getValue();
        out_dir = dir_arg.getValue();
        capacity = capacity_arg.getValue();
        percent = percent_arg.getValue();
        headers = headers_arg.getValue();
        scale = scale_arg.getValue();
        startup_ms = startup_arg.getValue();
    } catch (TCLAP::ArgException const& e) {
        std::fprintf(stderr, "qrbeam-frames: %s: %s\n", e.argId().c_str(), e.error().c_str());
        return 2;
    }
    if (capacity < 95 || capacity > 1205 || percent < 20 || percent > 80 || headers < 0 ||
        headers > 1000 || scale < 1 || scale > 16 || startup_ms < 0 || startup_ms > 60000) {
        std::fprintf(stderr, "qrbeam-frames: an option is out of range (see --help)\n");
        return 2;
    }
    if (mkdir(out_dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "qrbeam-frames: cannot create '%s': %s\n", out_dir.c_str(),
                     std::strerror(errno));
        return 1;
    }

    Qr_frame_producer producer;
    std::string dir = !file.empty() && file[0] == '/' ? std::string() : working_dir();
    producer.set_external_file_info(file.c_str(), dir.c_str(), capacity, percent / 100.0, 511);
    char* pixels = nullptr;
    int side = 0, written = 0, data_frames = 0;
    for (int pull = 0;; pull++) {
        if (pull == headers)
            producer.tell_no_more_generating_header();
        else if (pull > 0 && pull < headers)
            usleep(useconds_t(startup_ms) * 1000 / useconds_t(headers - 1));
        if (producer.produce_next_qr_grayscale_image_to_mem(&pixels, &side) == 1)
            break;
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%06d.pgm", written);
        if (!write_pgm(out_dir + name, pixels, side, scale)) {
            std::fprintf(stderr, "qrbeam-frames: cannot write '%s%s': %s\n", out_dir.c_str(), name,
                         std::strerror(errno));
            return 1;
        }
        written++;
        data_frames += pull >= headers;
    }
    int total = producer.tell_how_much_frames_will_be_generated();
    if (total == 0 || data_frames < total)
        return 1; // the library has said why
    std::printf("%d images in %s (%d header frames, %d data-phase frames)\n", written,
                out_dir.c_str(), written - data_frames, data_frames);
    return 0;
}
