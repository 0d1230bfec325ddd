// SPDX-License-Identifier: MIT
// A file of camera frames as blend recovery is given them (camera_count
// --dump writes one, blend_replay reads it), so recovery can be tried again
// on the same frames in seconds instead of decoding a video for minutes.
// Native byte order: the file stays on the machine that wrote it.
#pragma once

#include "receiver_core/blend_recovery.h"

#include <cstdint>
#include <cstdio>
#include <optional>

namespace qrbeam::bench {

inline void write_observation(std::FILE* f, receiver::Camera_observation const& o)
{
    auto put = [f](void const* p, std::size_t n) { std::fwrite(p, 1, n, f); };
    auto put32 = [&](uint32_t v) { put(&v, 4); };
    put(&o.report.sequence, 8);
    put(&o.report.time_s, 8);
    put32(static_cast<uint32_t>(o.report.outcome));
    put(&o.report.module_px, 8);
    put32(static_cast<uint32_t>(o.payloads.size()));
    for (auto const& p : o.payloads) {
        put32(static_cast<uint32_t>(p.size()));
        put(p.data(), p.size());
    }
    put32(static_cast<uint32_t>(o.samples.modules));
    put32(static_cast<uint32_t>(o.samples.value.size()));
    put(o.samples.value.data(), o.samples.value.size() * sizeof(float));
    put(o.samples.camera_y.data(), o.samples.camera_y.size() * sizeof(float));
}

// The next frame; nothing at the end of the file or where it is cut short.
inline std::optional<receiver::Camera_observation> read_observation(std::FILE* f)
{
    auto get = [f](void* p, std::size_t n) { return std::fread(p, 1, n, f) == n; };
    uint32_t outcome = 0, count = 0, modules = 0, samples = 0;
    receiver::Camera_observation o;
    if (!get(&o.report.sequence, 8) || !get(&o.report.time_s, 8) || !get(&outcome, 4) ||
        !get(&o.report.module_px, 8) || !get(&count, 4) || count > 64)
        return std::nullopt;
    o.report.outcome = static_cast<receiver::Frame_outcome>(outcome);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t size = 0;
        if (!get(&size, 4) || size > (1u << 16))
            return std::nullopt;
        std::vector<uint8_t> p(size);
        if (!get(p.data(), size))
            return std::nullopt;
        o.report.contents.push_back(receiver::content_hash(p.data(), p.size()));
        o.payloads.push_back(std::move(p));
    }
    if (!get(&modules, 4) || !get(&samples, 4) || samples > (1u << 20))
        return std::nullopt;
    o.samples.modules = static_cast<int>(modules);
    o.samples.value.resize(samples);
    o.samples.camera_y.resize(samples);
    if (!get(o.samples.value.data(), samples * sizeof(float)) ||
        !get(o.samples.camera_y.data(), samples * sizeof(float)))
        return std::nullopt;
    return o;
}

} // namespace qrbeam::bench
