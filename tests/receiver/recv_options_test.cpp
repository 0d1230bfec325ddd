// SPDX-License-Identifier: MIT
// The command line: what runs, what is a usage error (exit 2), and sizes.
#include "receiver/recv_options.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using qrbeam::receiver::Parse_outcome;

// Feeds command lines to the receiver's option parser inside the test process and compares the
// outcome, the message and the parsed options. A helper builds the argc/argv pair from a list of
// strings, so each test lists just the words typed after the program name. The strings live only
// until the helper returns, and the parsed inputs are still compared afterwards, so the result has
// to own them. The size test leaves the helper out and calls the size parser directly.
qrbeam::receiver::Parse_result parse(std::vector<std::string> args)
{
    // The program name goes in before any pointer is taken, since an insert can move the strings
    // and leave earlier pointers dangling.
    args.insert(args.begin(), "qrbeam-recv");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // argv ends with a null pointer, as main's does; argc comes from args.size() and so leaves it
    // out.
    argv.push_back(nullptr);
    return qrbeam::receiver::parse_recv_options(static_cast<int>(args.size()), argv.data());
}

TEST(Recv_options, valid_command_lines)
{
    // Options and inputs are mixed on purpose: the three inputs must come out in the order typed,
    // with the options between them removed.
    auto r =
        parse({"a.mp4", "-o", "out", "--force", "dir/", "-q", "--max-size", "2G", "/dev/video0"});
    ASSERT_EQ(r.outcome, Parse_outcome::run) << r.message;
    EXPECT_EQ(r.options.inputs, (std::vector<std::string>{"a.mp4", "dir/", "/dev/video0"}));
    EXPECT_EQ(r.options.output_dir, "out");
    EXPECT_TRUE(r.options.force);
    EXPECT_TRUE(r.options.quiet);
    // 2G is 2 * 2^30 = 2147483648, one more than a 32-bit int can hold, hence the cast before the
    // shift.
    EXPECT_EQ(r.options.max_size_bytes, uint64_t(2) << 30);

    // After "--" a word with a leading dash is an input and no longer an option.
    r = parse({"--output=o", "-f", "--", "-strange-name.png"});
    ASSERT_EQ(r.outcome, Parse_outcome::run) << r.message;
    EXPECT_EQ(r.options.inputs, (std::vector<std::string>{"-strange-name.png"}));
    EXPECT_EQ(r.options.output_dir, "o");

    r = parse({"x.png"});
    EXPECT_EQ(r.options.output_dir, ".");
    EXPECT_FALSE(r.options.force);
    EXPECT_EQ(r.options.max_size_bytes, qrbeam::receiver::default_max_size_bytes);
}

TEST(Recv_options, help_version_and_usage_errors)
{
    struct Case
    {
        std::vector<std::string> args;
        Parse_outcome outcome;
        std::string message;
    };
    // Help is shown even when an input comes before it, and help and version carry no message. A
    // missing value and an empty one are separate errors: "-o" as the last word needs a value,
    // while "-o" followed by "" needs a directory.
    Case const cases[] = {
        {{"--help"}, Parse_outcome::show_help, ""},
        {{"a.mp4", "-h"}, Parse_outcome::show_help, ""},
        {{"--version"}, Parse_outcome::show_version, ""},
        {{},
         Parse_outcome::usage_error,
         "no input given (a video, an image, a directory or a camera)"},
        {{"-o", "out"},
         Parse_outcome::usage_error,
         "no input given (a video, an image, a directory or a camera)"},
        {{"a.mp4", "-x"}, Parse_outcome::usage_error, "unknown option '-x'"},
        {{"a.mp4", "--frobnicate"}, Parse_outcome::usage_error, "unknown option '--frobnicate'"},
        {{"a.mp4", "-o"}, Parse_outcome::usage_error, "option '-o' needs a value"},
        {{"a.mp4", "-o", ""}, Parse_outcome::usage_error, "option -o needs a directory"},
        {{"a.mp4", "--max-size"}, Parse_outcome::usage_error, "option '--max-size' needs a value"},
        {{"a.mp4", "--max-size", "lots"},
         Parse_outcome::usage_error,
         "invalid --max-size 'lots': expected a positive size such as 500M or 2G"},
    };
    for (auto const& c : cases) {
        std::string joined;
        for (auto const& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        auto r = parse(c.args);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.message, c.message);
    }
}

TEST(Recv_options, sizes)
{
    struct Case
    {
        char const* text;
        bool ok;
        uint64_t bytes;
    };
    // Suffixes are powers of 1024 in either case, so 64K and 64k are both 65536. The last two rows
    // overflow 64 bits in different places: the first has too many digits by itself, while
    // 20000000 fits until T multiplies it by 2^40 to about 2.2e19, above the limit of about
    // 1.8e19.
    Case const cases[] = {
        {"1", true, 1},
        {"1048576", true, 1048576},
        {"64K", true, 64 << 10},
        {"64k", true, 64 << 10},
        {"300M", true, uint64_t(300) << 20},
        {"300MB", true, uint64_t(300) << 20},
        {"1GiB", true, uint64_t(1) << 30},
        {"5T", true, uint64_t(5) << 40},
        {"12B", true, 12},
        {"0", false, 0},
        {"", false, 0},
        {"M", false, 0},
        {"-5", false, 0},
        {"1.5G", false, 0},
        {"10X", false, 0},
        {"99999999999999999999", false, 0},
        {"20000000T", false, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t bytes = 0;
        EXPECT_EQ(qrbeam::receiver::parse_size(c.text, bytes), c.ok);
        // The output value is compared only on success; what it holds after a failure is left
        // open.
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

} // namespace
