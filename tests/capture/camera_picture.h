// SPDX-License-Identifier: MIT
// A real QR symbol as a poor camera films it, for the tests that find and
// judge symbols in pictures: drawn pixel by pixel, turned about the
// picture's centre, each pixel the mean of 4 x 4 reads (the sensor's area),
// a Gaussian lens blur and Gaussian noise, on a light wall. The truth comes
// with it: the symbol's outer corners clockwise from its top left as it
// reads, and its side in modules.
#pragma once

#include "capture/module_grid.h"

#include <QrCode.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace qrbeam::test {

struct Camera_look
{
    double module_px = 4.5; // picture pixels per module
    double angle_deg = 0;   // the symbol turned clockwise on the picture
    double blur_px = 0;     // the lens blur's standard deviation; 0: sharp
    double noise_sd = 2;    // gray levels
};

struct Filmed_symbol
{
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    receiver::Symbol_geometry truth;

    receiver::Gray_view view() const { return {pixels.data(), width, height, width}; }
};

// A symbol of `version` holding 50 bytes of `fill` (level L), or none
// (version 0: only the wall), filmed as `look` says in a picture width x
// height.
inline Filmed_symbol film_symbol(int version, Camera_look const& look, unsigned seed,
                                 int width = 640, int height = 640, uint8_t fill = 0x5a)
{
    Filmed_symbol f;
    f.width = width;
    f.height = height;
    constexpr double wall = 200, dark = 30, light = 225;
    constexpr int quiet = 4;
    std::vector<bool> modules;
    int n = 0;
    if (version > 0) {
        std::vector<uint8_t> const payload(50, fill);
        auto const qr = qrcodegen::QrCode::encodeSegments(
            {qrcodegen::QrSegment::makeBytes(payload)}, qrcodegen::QrCode::Ecc::LOW, version,
            version, 0, false);
        n = qr.getSize();
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                modules.push_back(qr.getModule(x, y));
    }
    double const turn = look.angle_deg * std::acos(-1.0) / 180;
    double const c = std::cos(turn), s = std::sin(turn);
    double const cx = width / 2.0, cy = height / 2.0;
    // Module coordinates (u, v) of picture point (x, y), and back.
    auto to_modules = [&](double x, double y, double& u, double& v) {
        double const dx = x - cx, dy = y - cy;
        u = (c * dx + s * dy) / look.module_px + n / 2.0;
        v = (-s * dx + c * dy) / look.module_px + n / 2.0;
    };
    auto to_picture = [&](double u, double v) {
        double const du = (u - n / 2.0) * look.module_px, dv = (v - n / 2.0) * look.module_px;
        return receiver::Point_f{cx + c * du - s * dv, cy + s * du + c * dv};
    };
    f.truth.modules = n;
    f.truth.corners[0] = to_picture(0, 0);
    f.truth.corners[1] = to_picture(n, 0);
    f.truth.corners[2] = to_picture(n, n);
    f.truth.corners[3] = to_picture(0, n);
    std::vector<double> level(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double sum = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    double u = 0, v = 0;
                    to_modules(x + (i + 0.5) / 4, y + (j + 0.5) / 4, u, v);
                    int const mu = static_cast<int>(std::floor(u)),
                              mv = static_cast<int>(std::floor(v));
                    if (n > 0 && mu >= 0 && mv >= 0 && mu < n && mv < n)
                        sum += modules[static_cast<std::size_t>(mv) * n + mu] ? dark : light;
                    else if (n > 0 && mu >= -quiet && mv >= -quiet && mu < n + quiet &&
                             mv < n + quiet)
                        sum += light;
                    else
                        sum += wall;
                }
            level[static_cast<std::size_t>(y) * width + x] = sum / 16;
        }
    if (look.blur_px > 0) {
        int const radius = static_cast<int>(std::ceil(3 * look.blur_px));
        std::vector<double> taps;
        double total = 0;
        for (int i = -radius; i <= radius; ++i) {
            taps.push_back(std::exp(-i * i / (2 * look.blur_px * look.blur_px)));
            total += taps.back();
        }
        for (double& t : taps)
            t /= total;
        std::vector<double> pass(level.size());
        for (int axis = 0; axis < 2; ++axis) {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    double sum = 0;
                    for (int i = -radius; i <= radius; ++i) {
                        int const xx = axis == 0 ? std::clamp(x + i, 0, width - 1) : x;
                        int const yy = axis == 1 ? std::clamp(y + i, 0, height - 1) : y;
                        sum += taps[static_cast<std::size_t>(i + radius)] *
                               level[static_cast<std::size_t>(yy) * width + xx];
                    }
                    pass[static_cast<std::size_t>(y) * width + x] = sum;
                }
            level.swap(pass);
        }
    }
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, look.noise_sd);
    f.pixels.resize(level.size());
    for (std::size_t i = 0; i < level.size(); ++i)
        f.pixels[i] =
            static_cast<uint8_t>(std::clamp(std::lround(level[i] + noise(rng)), 0L, 255L));
    return f;
}

} // namespace qrbeam::test
