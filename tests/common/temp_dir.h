// SPDX-License-Identifier: MIT
// A temporary directory for one test, and reading a file back whole. The
// directory is made under $TMPDIR (or /tmp) with a name no other run can
// take, and removed with everything in it by std::filesystem, never by a
// shell. It does not watch what the code under test puts there.
#pragma once

#include "random_data.h"

#include <string>

namespace qrbeam::test {

// A fresh directory, removed with all it holds when the object goes. Throws
// std::runtime_error when it cannot be made, which fails the test at once.
class Temp_dir {
  public:
    Temp_dir();
    ~Temp_dir();
    Temp_dir(Temp_dir const&) = delete;
    Temp_dir& operator=(Temp_dir const&) = delete;

    // Writes bytes to path/name, replacing what was there; returns the full path.
    std::string write(std::string const& name, Bytes const& bytes) const;

    std::string const path; // absolute, symbolic links resolved, no trailing '/'
};

// The whole content of a file; empty when it cannot be read.
std::string read_file(std::string const& path);

} // namespace qrbeam::test
