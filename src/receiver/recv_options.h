// SPDX-License-Identifier: MIT
// The receiver's command line. Parsing is separate from acting on it so the
// rules (sizes with suffixes, what counts as a usage error) can be tested
// without running anything. Nothing here touches the file system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrbeam::receiver {

// Default for --max-size: 256 MiB, hours of filming at any sender setting.
constexpr uint64_t default_max_size_bytes = uint64_t(256) << 20;

struct Recv_options
{
    std::vector<std::string> inputs;                  // files, directories, cameras, in order
    std::string output_dir = ".";                     // -o
    bool force = false;                               // --force: replace existing files
    uint64_t max_size_bytes = default_max_size_bytes; // --max-size
    bool quiet = false;                               // -q: errors and final lines only
};

enum class Parse_outcome
{
    run,          // options filled in
    show_help,    // --help
    show_version, // --version
    usage_error,  // `message` says what is wrong
};

struct Parse_result
{
    Parse_outcome outcome = Parse_outcome::run;
    Recv_options options;
    std::string message; // one line, for usage errors
};

Parse_result parse_recv_options(int argc, char** argv);

// "1048576", "64K", "300M", "2G", "1GiB" -> bytes (powers of 1024). False on
// anything else, zero included.
bool parse_size(std::string const& text, uint64_t& bytes);

// The man-page-like text printed by --help.
std::string recv_help_text();

} // namespace qrbeam::receiver
