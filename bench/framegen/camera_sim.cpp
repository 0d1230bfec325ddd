// SPDX-License-Identifier: MIT
// camera_sim [frames per cell] [mask]: how well frames survive a simulated camera,
// by capacity and QR error-correction level. Each frame (random data frame
// bytes) is rendered, scaled to 462 px with nearest sampling as the sender
// draws it, set on a white margin, blurred (Gaussian), noised (Gaussian) and
// scaled down (bilinear), then decoded with ZXing (not pure, try harder)
// and with ZBar (binary mode). Prints the share of frames decoded to the
// exact bytes. Seeded: the same table every run.
// clang-format off
// zbar.h first: ZXing defines macros that break the C++ part of its header.
#include <zbar.h>
// clang-format on
#include "format/frame_format.h"
#include "format/qr_render.h"

#include <ZXing/ReadBarcode.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace zbar;

namespace {

using Gray = std::vector<float>; // a square image, its side passed alongside

// One row of simulated camera settings; main runs each capacity and level through these rows in
// turn.
struct Condition
{
    char const* name;
    // Blurring happens before shrinking, so the sigma in camera pixels is this times scale: the
    // 0.45 row has 0.9 / 0.45 = 2.0 here, which is 0.9 after scaling.
    double blur_sigma_px; // at the 560 px canvas
    double noise_sd;      // gray levels
    double scale;         // camera pixels per canvas pixel
};

constexpr int shown_px = 462;
constexpr int canvas_px = 560;

// Takes a square image of side * side gray bytes and centres it on the white canvas, leaving (560
// - 462) / 2 = 49 px of white on each side.
Gray scale_nearest_onto_canvas(std::vector<uint8_t> const& qr, int side)
{
    Gray out(size_t(canvas_px) * canvas_px, 255.f);
    int margin = (canvas_px - shown_px) / 2;
    for (int y = 0; y < shown_px; y++) {
        for (int x = 0; x < shown_px; x++) {
            // Integer division picks the source pixel and stays below side. With side 100, x = 461
            // gives 46100 / 462 = 99. As 462 / 100 is not whole, source columns come out 4 or 5 px
            // wide, an unevenness the readers have to cope with.
            int sx = x * side / shown_px, sy = y * side / shown_px;
            out[size_t(y + margin) * canvas_px + x + margin] = qr[size_t(sy) * side + sx];
        }
    }
    return out;
}

// Runs the Gaussian as a horizontal pass into tmp and then a vertical one into out, which costs
// two kernel lengths per pixel instead of the kernel length squared. sigma must be above 0, since
// the weights divide by it.
Gray blur(Gray const& in, int side, double sigma)
{
    // Three sigmas to each side hold nearly all of the weight: sigma 0.9 gives radius 3 and 7
    // weights.
    int radius = int(std::ceil(3 * sigma));
    std::vector<float> kernel(size_t(2 * radius + 1));
    float sum = 0;
    for (int i = -radius; i <= radius; i++)
        sum += kernel[size_t(i + radius)] = float(std::exp(-i * i / (2 * sigma * sigma)));
    // Weights that sum to 1 keep flat areas at their level, so white stays 255 despite the cut-off
    // tails.
    for (auto& k : kernel)
        k /= sum;
    Gray tmp(in.size()), out(in.size());
    // Positions outside the image repeat the edge pixel, so the border doesn't darken and no index
    // leaves the array.
    auto at = [side](int v) { return v < 0 ? 0 : v >= side ? side - 1 : v; };
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            float acc = 0;
            for (int i = -radius; i <= radius; i++)
                acc += kernel[size_t(i + radius)] * in[size_t(y) * side + at(x + i)];
            tmp[size_t(y) * side + x] = acc;
        }
    }
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            float acc = 0;
            for (int i = -radius; i <= radius; i++)
                acc += kernel[size_t(i + radius)] * tmp[size_t(at(y + i)) * side + x];
            out[size_t(y) * side + x] = acc;
        }
    }
    return out;
}

// Samples the image down to out_side and adds noise to each output pixel, after the interpolation
// so that it isn't smoothed away. Expects out_side <= side: a larger one would make the first
// sample position negative.
std::vector<uint8_t> noise_and_shrink(Gray const& in, int side, int out_side, double noise_sd,
                                      std::mt19937& rng)
{
    std::normal_distribution<double> noise(0, noise_sd);
    std::vector<uint8_t> out(size_t(out_side) * out_side);
    double step = double(side) / out_side;
    for (int y = 0; y < out_side; y++) {
        for (int x = 0; x < out_side; x++) {
            // Maps pixel centre to pixel centre. From 560 to 212 px the step is about 2.64, so
            // output pixel 0 samples at 0.5 * 2.64 - 0.5 = 0.82. At equal sizes the positions are
            // whole and the pixels pass through unchanged.
            double fx = (x + 0.5) * step - 0.5, fy = (y + 0.5) * step - 0.5;
            int x0 = int(fx), y0 = int(fy);
            // At equal sizes the last pixel has x0 = 559, and its right neighbour would lie
            // outside the image.
            int x1 = std::min(x0 + 1, side - 1), y1 = std::min(y0 + 1, side - 1);
            double ax = fx - x0, ay = fy - y0;
            double v =
                (1 - ay) *
                    ((1 - ax) * in[size_t(y0) * side + x0] + ax * in[size_t(y0) * side + x1]) +
                ay * ((1 - ax) * in[size_t(y1) * side + x0] + ax * in[size_t(y1) * side + x1]);
            v += noise(rng);
            // Clamped before the cast, because noise on white often passes 255 and 258 would wrap
            // to 2, a black pixel.
            out[size_t(y) * out_side + x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
        }
    }
    return out;
}

// Counts a read only when the decoded bytes equal the whole frame; a valid result with other
// content is a miss.
bool zxing_reads(std::vector<uint8_t> const& img, int side, std::vector<uint8_t> const& want)
{
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    ZXing::Result r = ZXing::ReadBarcode(
        ZXing::ImageView(img.data(), side, side, ZXing::ImageFormat::Lum), hints);
    return r.isValid() && std::vector<uint8_t>(r.bytes().begin(), r.bytes().end()) == want;
}

bool zbar_reads(zbar_image_scanner_t* scanner, std::vector<uint8_t> const& img, int side,
                std::vector<uint8_t> const& want)
{
    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, unsigned(side), unsigned(side));
    // The null cleanup handler leaves the pixels owned by img, which outlives the image destroyed
    // below.
    zbar_image_set_data(image, img.data(), img.size(), nullptr);
    bool ok = false;
    if (zbar_scan_image(scanner, image) > 0) {
        // One match among the symbols found is enough. The length comes from the symbol, as binary
        // data may contain zero bytes.
        for (auto* s = zbar_image_first_symbol(image); s; s = zbar_symbol_next(s)) {
            auto* data = reinterpret_cast<uint8_t const*>(zbar_symbol_get_data(s));
            ok |= std::vector<uint8_t>(data, data + zbar_symbol_get_data_length(s)) == want;
        }
    }
    zbar_image_destroy(image);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    int frames = argc > 1 ? std::atoi(argv[1]) : 20;
    int mask = argc > 2 ? std::atoi(argv[2]) : qrbeam::format::qr_default_mask;
    // The camera sees the 560 px canvas at `scale` camera pixels per screen
    // pixel; its blur is about one camera pixel, its noise a few levels.
    Condition const conditions[] = {
        {"1.00", 0.9 / 1.00, 8, 1.00}, {"0.85", 0.9 / 0.85, 8, 0.85}, {"0.70", 0.9 / 0.70, 8, 0.70},
        {"0.55", 0.9 / 0.55, 8, 0.55}, {"0.45", 0.9 / 0.45, 8, 0.45}, {"0.38", 0.9 / 0.38, 8, 0.38},
    };
    // Indexed by the same number that is cast to Qr_level, so the order must follow that enum.
    char const* level_names[] = {"L", "M", "Q", "H"};
    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    // ZBAR_NONE addresses all symbologies, so this must come before QR is enabled or it would
    // switch QR off again.
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    // Without binary mode ZBar converts the data as text, and random bytes would no longer compare
    // equal.
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);

    std::printf("%d frames per cell, mask %d; shown at %d px on a %d px canvas\n", frames, mask,
                shown_px, canvas_px);
    std::printf("%-8s %-5s %-7s %-4s %-6s %-9s %-8s %-8s\n", "capacity", "level", "version", "px",
                "scale", "px/mod", "zxing %", "zbar %");
    for (int capacity : {95, 585, 1205}) {
        for (int level = 0; level < 4; level++) {
            qrbeam::format::Qr_renderer renderer;
            // A combination the renderer refuses gets no rows in the table.
            if (!renderer.configure(size_t(capacity), qrbeam::format::Qr_level(level), mask))
                continue;
            for (Condition const& c : conditions) {
                // Reseeded for each row, so a row doesn't depend on those before it, and all
                // conditions of a capacity and level start with the same first payload. Payload
                // and noise share this generator, so changing the number or order of draws changes
                // the results.
                std::mt19937 rng(uint32_t(capacity * 10 + level));
                int zxing_ok = 0, zbar_ok = 0;
                for (int f = 0; f < frames; f++) {
                    std::vector<uint8_t> payload(size_t(capacity) - 13), bytes, qr;
                    for (auto& b : payload)
                        b = uint8_t(rng());
                    qrbeam::format::build_data_frame(1, uint32_t(f), payload.data(), payload.size(),
                                                     bytes);
                    renderer.render(bytes.data(), bytes.size(), qr);
                    Gray canvas = scale_nearest_onto_canvas(qr, renderer.side_px());
                    Gray blurred = blur(canvas, canvas_px, c.blur_sigma_px);
                    int out_side = int(canvas_px * c.scale);
                    std::vector<uint8_t> shot =
                        noise_and_shrink(blurred, canvas_px, out_side, c.noise_sd, rng);
                    // Both readers get the same shot, so their columns differ by reader and not by
                    // noise.
                    zxing_ok += zxing_reads(shot, out_side, bytes);
                    zbar_ok += zbar_reads(scanner, shot, out_side, bytes);
                }
                // Camera pixels per pixel of the rendered code: with side 100 at scale 0.38, 462 *
                // 0.38 / 100 = 1.76.
                double module_px = shown_px * c.scale / renderer.side_px();
                std::printf("%-8d %-5s %-7d %-4d %-6s %-9.2f %-8.0f %-8.0f\n", capacity,
                            level_names[level], renderer.version(), renderer.side_px(), c.name,
                            module_px, 100.0 * zxing_ok / frames, 100.0 * zbar_ok / frames);
                std::fflush(stdout);
            }
        }
    }
    zbar_image_scanner_destroy(scanner);
    return 0;
}
