// SPDX-License-Identifier: MIT
// Gray pictures on disk for tests: binary PGM ("P5\n<w> <h>\n255\n" and the
// pixels), the one format every reader here takes. Only what the tests
// write and what qrbeam-frames writes; no comments, no 16-bit samples.
#pragma once

#include "random_data.h"

#include <cstdint>
#include <string>

namespace qrbeam::test {

struct Gray_image
{
    int width = 0;
    int height = 0;
    Bytes pixels; // row after row, 0 black, 255 white
};

// Writes width x height pixels to path; path may be a named pipe. False when
// it cannot be written.
bool write_pgm(std::string const& path, int width, int height, uint8_t const* pixels);
inline bool write_pgm(std::string const& path, Gray_image const& image)
{
    return write_pgm(path, image.width, image.height, image.pixels.data());
}

// The picture at path; no pixels when it cannot be read.
Gray_image read_pgm(std::string const& path);

} // namespace qrbeam::test
