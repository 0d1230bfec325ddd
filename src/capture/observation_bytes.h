// SPDX-License-Identifier: MIT
// A camera frame as blend recovery is given it, as bytes: how the page's
// frame worker hands its frames to the worker that recovers mixes (and gets
// them back settled), and how the camera bench keeps them in a file to try
// recovery again in seconds. Native byte order: the bytes stay on the
// machine, or in the one WebAssembly module, that wrote them.
//
// Per frame: sequence (8 bytes), time (8), outcome (4), pixels per module
// (8), the symbol's side (4), lone modules' contrast (8), payload count (4),
// each payload's size (4) and bytes, modules sampled (4), sample count (4),
// the samples' levels and then their picture rows (floats).
#pragma once

#include "capture/blend_recovery.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace qrbeam::receiver {

// put(pointer, size) takes each part in turn.
template <typename Put> void put_observation(Camera_observation const& o, Put&& put)
{
    auto put32 = [&](uint32_t v) { put(&v, 4); };
    put(&o.report.sequence, 8);
    put(&o.report.time_s, 8);
    put32(static_cast<uint32_t>(o.report.outcome));
    put(&o.report.module_px, 8);
    put32(static_cast<uint32_t>(o.report.modules));
    put(&o.report.lone_contrast, 8);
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

// get(pointer, size) fills each part in turn, false when the bytes run out.
// Nothing when they end or are cut short; the report's contents are the
// payloads' hashes.
template <typename Get> std::optional<Camera_observation> get_observation(Get&& get)
{
    uint32_t outcome = 0, side = 0, count = 0, modules = 0, samples = 0;
    Camera_observation o;
    if (!get(&o.report.sequence, 8) || !get(&o.report.time_s, 8) || !get(&outcome, 4) ||
        outcome > static_cast<uint32_t>(Frame_outcome::no_code) || !get(&o.report.module_px, 8) ||
        !get(&side, 4) || side > 177 || !get(&o.report.lone_contrast, 8) || !get(&count, 4) ||
        count > 64)
        return std::nullopt;
    o.report.outcome = static_cast<Frame_outcome>(outcome);
    o.report.modules = static_cast<int>(side);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t size = 0;
        if (!get(&size, 4) || size > (1u << 16))
            return std::nullopt;
        std::vector<uint8_t> p(size);
        if (!get(p.data(), size))
            return std::nullopt;
        o.report.contents.push_back(content_hash(p.data(), p.size()));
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

// Appends o's bytes to out.
inline void append_observation(std::vector<uint8_t>& out, Camera_observation const& o)
{
    put_observation(o, [&](void const* p, std::size_t n) {
        auto const* b = static_cast<uint8_t const*>(p);
        out.insert(out.end(), b, b + n);
    });
}

// Reads the frames in bytes[0, size) one after another into `into`; false
// when they do not end exactly at size (what was read is kept).
inline bool read_observations(uint8_t const* bytes, std::size_t size,
                              std::vector<Camera_observation>& into)
{
    std::size_t at = 0;
    auto get = [&](void* p, std::size_t n) {
        if (n > size - at)
            return false;
        if (n > 0)
            std::memcpy(p, bytes + at, n);
        at += n;
        return true;
    };
    while (at < size) {
        auto o = get_observation(get);
        if (!o)
            return false;
        into.push_back(std::move(*o));
    }
    return true;
}

} // namespace qrbeam::receiver
