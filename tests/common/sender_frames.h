// SPDX-License-Identifier: MIT
// Real frames for tests: one pass of the sender over a seeded random file,
// from the frame library's own source, and their QR images as the sender
// draws them (one pixel per module, quiet zone included).
#pragma once

#include "capture/module_grid.h"
#include "capture/qr_symbol.h"
#include "common/frame_passes.h"
#include "common/random_data.h"
#include "common/temp_dir.h"
#include "format/qr_render.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace qrbeam::test {

using Frames = std::vector<std::vector<uint8_t>>;

// A header frame with the SHA-256, then every data-phase frame of one pass
// of `bytes` random bytes written to dir/name. Patient options: no stand-in
// header frame for a chunk still being coded, so the frames are the same in
// slow (sanitizer) builds. The file's time is pinned, so its transfer id, and
// with it every frame's bytes, is the same in every run.
inline Frames sender_frames(Temp_dir const& dir, std::string const& name, std::size_t bytes,
                            int capacity, unsigned seed)
{
    dir.write(name, random_bytes(bytes, seed));
    struct timespec const pinned[2] = {{1700000000, 0}, {1700000000, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, (dir.path + "/" + name).c_str(), pinned, 0), 0) << name;
    return sender_pass(dir.path, name, capacity, 0.5);
}

// The QR image of each frame; `side` gets its side in pixels.
inline Frames render_frames(Frames const& frames, int capacity, int& side)
{
    format::Qr_renderer renderer;
    EXPECT_TRUE(renderer.configure(static_cast<std::size_t>(capacity), format::Qr_level::low));
    side = renderer.side_px();
    Frames images(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(renderer.render(frames[i].data(), frames[i].size(), images[i]));
    return images;
}

// The module grid of each frame as the sender draws it (quiet zone left
// out); `modules` gets its side in modules.
inline std::vector<receiver::Module_bits> frame_modules(Frames const& frames, int capacity,
                                                        int& modules)
{
    int side = 0;
    Frames const images = render_frames(frames, capacity, side);
    modules = side - 8;
    std::vector<receiver::Module_bits> grids;
    for (auto const& image : images) {
        receiver::Module_bits b(static_cast<std::size_t>(modules) * modules);
        for (int y = 0; y < modules; ++y)
            for (int x = 0; x < modules; ++x)
                b[static_cast<std::size_t>(y) * modules + x] =
                    image[static_cast<std::size_t>(y + 4) * side + x + 4] == 0;
        grids.push_back(std::move(b));
    }
    return grids;
}

} // namespace qrbeam::test
