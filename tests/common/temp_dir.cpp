// SPDX-License-Identifier: MIT
// Temporary directories for tests; see temp_dir.h.
#include "temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace qrbeam::test {

namespace fs = std::filesystem;

// The path is canonical so that tests can compare it with what the code
// under test reads back (getcwd, realpath) when $TMPDIR is a symbolic link.
static std::string make_temp_dir()
{
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        base = "/tmp";
    }
    std::string pattern = (base / "qrbeam-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot make a temporary directory from '" + pattern + "'");
    }
    return fs::canonical(pattern).string();
}

Temp_dir::Temp_dir() : path(make_temp_dir()) {}

Temp_dir::~Temp_dir()
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::string Temp_dir::write(std::string const& name, Bytes const& bytes) const
{
    std::string const full = path + "/" + name;
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write '" + full + "'");
    }
    return full;
}

std::string read_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

} // namespace qrbeam::test
