// SPDX-License-Identifier: MIT
// The renderer picks the smallest version that holds a frame size, so the
// size that gives a wanted version is searched once per version and kept;
// header frames, shorter than data frames, are drawn at their file's version
// as the sender draws them.
#include "receiver/recv_blend_stage.h"

#include "format/qr_render.h"
#include "receiver/recv_qr_decode.h"

#include <map>
#include <memory>

namespace qrbeam::receiver {

namespace {

constexpr int clean_module_px = 3;
constexpr int clean_quiet_modules = 4; // around the clean drawing read by zxing-cpp

struct Drawing
{
    std::map<int, std::unique_ptr<qrbeam::format::Qr_renderer>> by_version;

    // A renderer of exactly `version`, or null.
    qrbeam::format::Qr_renderer* renderer_for(int version)
    {
        auto it = by_version.find(version);
        if (it != by_version.end())
            return it->second.get();
        auto r = std::make_unique<qrbeam::format::Qr_renderer>();
        // The largest byte count the version holds at level L.
        std::size_t low = 1, high = 2953;
        while (low < high) {
            std::size_t const mid = (low + high + 1) / 2;
            if (r->configure(mid, qrbeam::format::Qr_level::low) && r->version() <= version)
                low = mid;
            else
                high = mid - 1;
        }
        if (!r->configure(low, qrbeam::format::Qr_level::low) || r->version() != version)
            r.reset();
        return (by_version[version] = std::move(r)).get();
    }

    bool draw(std::vector<uint8_t> const& payload, int modules, Module_bits& bits)
    {
        if (modules < 21 || (modules - 17) % 4 != 0)
            return false;
        auto* r = renderer_for((modules - 17) / 4);
        std::vector<uint8_t> image;
        if (!r || !r->render(payload.data(), payload.size(), image))
            return false;
        int const side = r->side_px();
        int const quiet = qrbeam::format::qr_quiet_modules;
        bits.resize(std::size_t(modules) * modules);
        for (int y = 0; y < modules; ++y)
            for (int x = 0; x < modules; ++x)
                bits[std::size_t(y) * modules + x] =
                    image[std::size_t(y + quiet) * side + x + quiet] == 0;
        return true;
    }
};

std::vector<uint8_t> read_clean(Qr_decoder& decoder, Module_bits const& bits, int modules)
{
    int const side = (modules + 2 * clean_quiet_modules) * clean_module_px;
    std::vector<uint8_t> image(std::size_t(side) * side, 255);
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x) {
            if (!bits[std::size_t(y) * modules + x])
                continue;
            for (int dy = 0; dy < clean_module_px; ++dy)
                std::fill_n(
                    image.begin() +
                        static_cast<long>(
                            std::size_t((y + clean_quiet_modules) * clean_module_px + dy) * side +
                            (x + clean_quiet_modules) * clean_module_px),
                    clean_module_px, uint8_t(0));
        }
    return decoder.decode_clean({image.data(), side, side, side});
}

} // namespace

Blend_recovery make_blend_recovery()
{
    auto drawing = std::make_shared<Drawing>();
    auto decoder = std::make_shared<Qr_decoder>(Qr_engines::zxing_only);
    return Blend_recovery(
        [drawing](std::vector<uint8_t> const& payload, int modules, Module_bits& bits) {
            return drawing->draw(payload, modules, bits);
        },
        [decoder](Module_bits const& bits, int modules) {
            return read_clean(*decoder, bits, modules);
        });
}

} // namespace qrbeam::receiver
