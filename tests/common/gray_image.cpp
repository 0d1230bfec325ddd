// SPDX-License-Identifier: MIT
// Binary PGM pictures for tests; see gray_image.h.
#include "gray_image.h"

#include <cstdio>

namespace qrbeam::test {

// Writes a picture as a short text header and raw pixel bytes, and reads that layout back. Closing
// comes first in the final return, so the file is closed even after a failed write, and an error
// while flushing gives false.
bool write_pgm(std::string const& path, int width, int height, uint8_t const* pixels)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    size_t const count = static_cast<size_t>(width) * static_cast<size_t>(height);
    bool ok = std::fprintf(f, "P5\n%d %d\n255\n", width, height) > 0 &&
              std::fwrite(pixels, 1, count, f) == count;
    return std::fclose(f) == 0 && ok;
}

Gray_image read_pgm(std::string const& path)
{
    Gray_image image;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return image;
    }
    int max = 0;
    if (std::fscanf(f, "P5 %d %d %d", &image.width, &image.height, &max) == 3 && max == 255 &&
        std::fgetc(f) != EOF) {
        image.pixels.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
        if (std::fread(image.pixels.data(), 1, image.pixels.size(), f) != image.pixels.size()) {
            // A short file leaves width and height set, so callers must look at pixels.
            image.pixels.clear();
        }
    }
    std::fclose(f);
    return image;
}

} // namespace qrbeam::test
