// SPDX-License-Identifier: MIT
// Real frames for tests: one pass of the sender over a seeded random file,
// from the frame library's own source, and their QR images as the sender
// draws them (one pixel per module, quiet zone included).
#pragma once

#include "frame_source.h"
#include "qr_render.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace recv_test {

using Frames = std::vector<std::vector<uint8_t>>;

// A header frame with the SHA-256, then every data-phase frame of one pass
// of `bytes` random bytes written to dir/name.
inline Frames sender_frames(std::string const& dir, std::string const& name, std::size_t bytes,
                            int capacity, unsigned seed)
{
    std::string content(bytes, '\0');
    std::mt19937 rng(seed);
    for (auto& c : content)
        c = static_cast<char>(rng());
    std::ofstream(dir + "/" + name, std::ios::binary) << content;
    // Patient: no stand-in header frame for a chunk still being coded, so
    // the frames are the same in slow (sanitizer) builds.
    qrbeam::framegen::Source_options options;
    options.max_wait_ms = 60000;
    qrbeam::framegen::Frame_source source(options);
    source.open(name, dir, capacity, 0.5);
    for (int i = 0; i < 500 && !source.is_hash_known(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(source.is_hash_known());
    Frames out;
    std::vector<uint8_t> f;
    std::string error;
    EXPECT_EQ(source.next(f, &error), qrbeam::framegen::Pull_result::frame) << error;
    out.push_back(f);
    source.end_header_phase();
    while (source.next(f, &error) == qrbeam::framegen::Pull_result::frame)
        out.push_back(f);
    EXPECT_EQ(error, "");
    return out;
}

// The QR image of each frame; `side` gets its side in pixels.
inline Frames render_frames(Frames const& frames, int capacity, int& side)
{
    qrbeam::format::Qr_renderer renderer;
    EXPECT_TRUE(
        renderer.configure(static_cast<std::size_t>(capacity), qrbeam::format::Qr_level::low));
    side = renderer.side_px();
    Frames images(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(renderer.render(frames[i].data(), frames[i].size(), images[i]));
    return images;
}

} // namespace recv_test
