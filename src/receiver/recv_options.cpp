// SPDX-License-Identifier: MIT
// Command-line parsing with getopt_long: GNU-style short and long options,
// options and inputs in any order, "--" ends the options. getopt's own error
// printing is off; every problem comes back as one line of ours. getopt
// moves the inputs behind the options, so they may be given in any order.
#include "receiver/recv_options.h"

#include <cctype>
#include <getopt.h>

namespace qrbeam::receiver {

// Turns the command line into a Parse_result, along with the size parser and the help text.
// parse_recv_options loops over getopt_long and hands each option to take_option, which stores a
// value or ends the parse by setting an outcome and returning false. Inputs are gathered only
// after the last option. getopt keeps its position in globals (optarg, optind, optopt) that the
// helpers read, so they work only right after a getopt_long call, and two threads must not parse
// at once.
bool parse_size(std::string const& text, uint64_t& bytes)
{
    std::size_t i = 0;
    uint64_t value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying, since unsigned overflow would wrap unnoticed:
        // 18446744073709551615 still passes, while the same number ending in 6 is refused at its
        // last digit.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
        ++i;
    }
    // Signs and leading spaces are not skipped, so "-5", " 5", "G" and empty text all stop here.
    if (i == 0)
        return false;
    std::string suffix = text.substr(i);
    for (auto& c : suffix)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // "1GiB" is upper-cased to "GIB" and cut to "G"; "64KB" loses just its B. A lone "B" becomes
    // empty, which leaves the shift at 0.
    if (suffix.size() >= 2 && suffix.compare(suffix.size() - 2, 2, "IB") == 0)
        suffix.resize(suffix.size() - 2);
    else if (suffix.size() >= 2 && suffix.back() == 'B')
        suffix.pop_back();
    int shift = 0;
    if (suffix == "K")
        shift = 10;
    else if (suffix == "M")
        shift = 20;
    else if (suffix == "G")
        shift = 30;
    else if (suffix == "T")
        shift = 40;
    else if (!suffix.empty() && suffix != "B")
        return false;
    // The largest value that survives the shift: with T, 16777215 passes and 16777216 would lose
    // its top bit. `bytes` is written only after this, so a refused size leaves the caller's value
    // as it was.
    if (value == 0 || value > (UINT64_MAX >> shift))
        return false;
    bytes = value << shift;
    return true;
}

namespace {

enum
{
    // Starts above any character code, so options without a short letter cannot collide with one
    // in take_option's switch.
    opt_max_size = 1000,
    opt_version,
};

// A null flag makes getopt_long return the last column, so --output and -o reach the same case.
// The row of zeros ends the table.
option const long_options[] = {
    {"output", required_argument, nullptr, 'o'},
    {"force", no_argument, nullptr, 'f'},
    {"max-size", required_argument, nullptr, opt_max_size},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, opt_version},
    {nullptr, 0, nullptr, 0},
};

// Ends parsing with a usage error; false, for take_option to return.
bool fail(Parse_result& r, std::string message)
{
    // Options taken before the error stay in r; check the outcome before using them.
    r.outcome = Parse_outcome::usage_error;
    r.message = std::move(message);
    return false;
}

// What getopt_long could not match, named as the user wrote it.
std::string unknown_option(char** argv)
{
    // In a cluster such as -qx, optind may not have moved past the word yet, so a bad short option
    // is named from optopt.
    if (optopt != 0 && optopt < 256)
        return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
    return std::string("unknown option '") + argv[optind - 1] + "'";
}

// Takes the option getopt_long returned as `c` into r; false when parsing
// ends there (help, version or a usage error, said in r).
bool take_option(int c, char** argv, Parse_result& r)
{
    switch (c) {
    case 'o':
        // An empty directory would make join_path build "/name", placing files in the root
        // directory.
        if (optarg[0] == '\0')
            return fail(r, "option -o needs a directory");
        r.options.output_dir = optarg;
        return true;
    case 'f':
        r.options.force = true;
        return true;
    case 'q':
        r.options.quiet = true;
        return true;
    case 'h':
        // Ends at once, so "-h --bogus" shows help but "--bogus -h" is a usage error.
        r.outcome = Parse_outcome::show_help;
        return false;
    case opt_version:
        r.outcome = Parse_outcome::show_version;
        return false;
    case opt_max_size:
        if (!parse_size(optarg, r.options.max_size_bytes))
            return fail(r, std::string("invalid --max-size '") + optarg +
                               "': expected a positive size such as 500M or 2G");
        return true;
    case ':':
        return fail(r, std::string("option '") + argv[optind - 1] + "' needs a value");
    default:
        return fail(r, unknown_option(argv));
    }
}

} // namespace

Parse_result parse_recv_options(int argc, char** argv)
{
    Parse_result r;
    opterr = 0;
    optind = 0; // 0 also resets getopt's state between calls
    int c;
    // The leading ':' makes getopt return ':' for a missing value, apart from the '?' that reaches
    // the default case.
    while ((c = getopt_long(argc, argv, ":o:fqh", long_options, nullptr)) != -1) {
        if (!take_option(c, argv, r))
            return r;
    }
    // "a.mp4 -o out b.mp4" has by now been reordered in argv to "-o out a.mp4 b.mp4", with optind
    // at 3; inputs keep their relative order.
    for (int i = optind; i < argc; ++i)
        r.options.inputs.push_back(argv[i]);
    // Checked after the loop so that --help and --version work without an input. The result of
    // fail is not needed, as r already carries the error.
    if (r.options.inputs.empty())
        fail(r, "no input given (a video, an image, a directory or a camera)");
    return r;
}

std::string recv_help_text()
{
    // Printed exactly as laid out here, indentation included. The 256M below repeats
    // default_max_size_bytes and must change with it.
    return R"(NAME
    qrbeam-recv - rebuild files from pictures or video of qrbeam's QR frames

SYNOPSIS
    qrbeam-recv [-o DIR] [-f] [--max-size SIZE] [-q] INPUT...

DESCRIPTION
    Reads every INPUT in order, finds the QR frames that qrbeam shows, and
    rebuilds each file sent in them. A file is written only once all of it
    has arrived and its SHA-256 matches; it is written to a temporary file
    in the output directory and then renamed, so no half-written file is
    ever left. Frames of several files may be mixed in one input, and one
    file may be spread over several inputs.

    An INPUT is one of:
      a video file   anything FFmpeg reads: a phone's MP4 (H.264, H.265),
                     MKV, WebM; a rotated phone video is turned upright
      an image       PNG, JPEG, PGM and other formats FFmpeg reads
      a directory    its image files (.png .jpg .jpeg .pgm .ppm .pbm .pnm
                     .bmp .tif .tiff .webp), in name order, not recursive
      a camera       a V4L2 device such as /dev/video0, read live until
                     every transfer seen is complete, or until Ctrl-C

    The name a file is saved under comes from the sender, made safe: only
    its last path component, control characters replaced by '_', never
    "." or "..", never outside DIR. An existing file is kept and the new
    one gets a numbered name (photo-1.jpg) unless --force is given.

OPTIONS
    -o, --output DIR
        Write rebuilt files into DIR, which must exist (default: the
        current directory).

    -f, --force
        Replace an existing file of the same name.

    --max-size SIZE
        Refuse transfers that declare more than SIZE bytes; suffixes K, M,
        G, T count in powers of 1024 (default: 256M).

    -q, --quiet
        Print only errors and the final line for each file.

    -h, --help
        Show this text.

    --version
        Show the version.

OUTPUT
    On a terminal, standard error shows a live line per file: its name, the
    frames it still needs, the percentage done, and how many frames per
    second are read and decoded. Otherwise plain log lines. At the end, one
    line per file: where it was written, its size and that its SHA-256 was
    verified, or how many more frames an incomplete file needs.

EXIT STATUS
    0   every transfer seen is complete and written
    1   some transfer is incomplete or could not be written, or no
        transfer was seen at all
    2   usage error: a bad option, no INPUT, an unusable output directory

EXAMPLES
    Film the sender's window with a phone, then:
        qrbeam-recv -o received/ VID_20240101_120000.mp4

    Read live from a webcam until the transfer is done:
        qrbeam-recv /dev/video0
)";
}

} // namespace qrbeam::receiver
