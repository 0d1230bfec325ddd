// SPDX-License-Identifier: MIT
// A file of camera frames as blend recovery is given them (camera_count
// --dump writes one, blend_replay reads it), so recovery can be tried again
// on the same frames in seconds instead of decoding a video for minutes.
// Each frame as capture/observation_bytes.h lays it out.
#pragma once

#include "capture/observation_bytes.h"

#include <cstdio>
#include <optional>

namespace qrbeam::bench {

inline void write_observation(std::FILE* f, receiver::Camera_observation const& o)
{
    receiver::put_observation(o, [f](void const* p, std::size_t n) { std::fwrite(p, 1, n, f); });
}

// The next frame; nothing at the end of the file or where it is cut short.
inline std::optional<receiver::Camera_observation> read_observation(std::FILE* f)
{
    return receiver::get_observation(
        [f](void* p, std::size_t n) { return n == 0 || std::fread(p, 1, n, f) == n; });
}

} // namespace qrbeam::bench
