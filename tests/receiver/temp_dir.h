// SPDX-License-Identifier: MIT
// A fresh directory under /tmp for one test, removed with all it holds.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace recv_test {

class Temp_dir {
  public:
    explicit Temp_dir(std::string const& prefix)
    {
        std::string tmpl = "/tmp/" + prefix + ".XXXXXX";
        if (mkdtemp(tmpl.data()) != nullptr)
            path = tmpl;
    }
    ~Temp_dir()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    Temp_dir(Temp_dir const&) = delete;
    Temp_dir& operator=(Temp_dir const&) = delete;

    std::string path; // empty when the directory could not be made
};

} // namespace recv_test
