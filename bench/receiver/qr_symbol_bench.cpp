// SPDX-License-Identifier: MIT
// A QR symbol's module grid drawn and read, at the versions frames use (14
// and 25, full frames): the receiver core's codec (qr_symbol.h) against the
// way qrbeam-recv did it before, the sender's renderer (qrcodegen) to draw
// and zxing-cpp on a clean picture of the grid to read. Reading is measured
// clean and with errors in a few modules, which the clean read skips.
#include "capture/qr_symbol.h"
#include "format/qr_render.h"
#include "receiver/recv_qr_decode.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <random>

using namespace qrbeam;

namespace {

// The full frame of a version at level L: the bytes the renderer holds at it.
std::vector<uint8_t> full_payload(int version)
{
    format::Qr_renderer r;
    std::size_t low = 1, high = 2953;
    while (low < high) {
        std::size_t const mid = (low + high + 1) / 2;
        if (r.configure(mid, format::Qr_level::low) && r.version() <= version)
            low = mid;
        else
            high = mid - 1;
    }
    std::mt19937 rng(static_cast<uint32_t>(version));
    std::vector<uint8_t> payload(low);
    for (auto& b : payload)
        b = static_cast<uint8_t>(rng());
    return payload;
}

int side_of(int version)
{
    return 4 * version + 17;
}

receiver::Module_bits drawn(std::vector<uint8_t> const& payload, int version)
{
    receiver::Module_bits bits;
    receiver::draw_symbol(payload, side_of(version), bits);
    return bits;
}

void BM_draw_symbol(benchmark::State& state)
{
    int const version = static_cast<int>(state.range(0));
    auto const payload = full_payload(version);
    receiver::Module_bits bits;
    for (auto _ : state) {
        receiver::draw_symbol(payload, side_of(version), bits);
        benchmark::DoNotOptimize(bits.data());
    }
}

// The renderer's picture, its modules taken from inside the quiet zone.
void BM_draw_renderer(benchmark::State& state)
{
    int const version = static_cast<int>(state.range(0));
    auto const payload = full_payload(version);
    format::Qr_renderer r;
    r.configure(payload.size(), format::Qr_level::low);
    int const modules = side_of(version), side = r.side_px(), quiet = format::qr_quiet_modules;
    std::vector<uint8_t> image;
    receiver::Module_bits bits(std::size_t(modules) * modules);
    for (auto _ : state) {
        r.render(payload.data(), payload.size(), image);
        for (int y = 0; y < modules; ++y)
            for (int x = 0; x < modules; ++x)
                bits[std::size_t(y) * modules + x] =
                    image[std::size_t(y + quiet) * side + x + quiet] == 0;
        benchmark::DoNotOptimize(bits.data());
    }
}

// Clean, or with `flips` modules of the data region inverted (a few errors
// in most blocks, all within capacity).
void read_symbol_case(benchmark::State& state, int flips)
{
    int const version = static_cast<int>(state.range(0)), modules = side_of(version);
    auto const payload = full_payload(version);
    auto bits = drawn(payload, version);
    std::mt19937 rng(5);
    for (int i = 0; i < flips; ++i) {
        // Away from the finder and format areas of the top and left.
        int const x = 9 + static_cast<int>(rng() % (modules - 9));
        int const y = 9 + static_cast<int>(rng() % (modules - 9));
        bits[std::size_t(y) * modules + x] ^= 1;
    }
    if (receiver::read_symbol(bits, modules) != payload) {
        state.SkipWithError("the grid does not read");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(receiver::read_symbol(bits, modules));
}

void BM_read_symbol(benchmark::State& state)
{
    read_symbol_case(state, 0);
}
void BM_read_symbol_errors(benchmark::State& state)
{
    read_symbol_case(state, 40);
}

// The picture painted for zxing-cpp, 3 pixels a module, 4 modules of quiet
// zone, then read.
void BM_read_zxing_clean(benchmark::State& state)
{
    int const version = static_cast<int>(state.range(0)), modules = side_of(version);
    auto const payload = full_payload(version);
    auto const bits = drawn(payload, version);
    receiver::Qr_decoder decoder(receiver::Qr_engines::zxing_only);
    constexpr int px = 3, quiet = 4;
    int const side = (modules + 2 * quiet) * px;
    std::vector<uint8_t> image;
    auto paint = [&] {
        image.assign(std::size_t(side) * side, 255);
        for (int y = 0; y < modules; ++y)
            for (int x = 0; x < modules; ++x) {
                if (!bits[std::size_t(y) * modules + x])
                    continue;
                for (int dy = 0; dy < px; ++dy)
                    std::fill_n(image.begin() +
                                    static_cast<long>(std::size_t((y + quiet) * px + dy) * side +
                                                      (x + quiet) * px),
                                px, uint8_t(0));
            }
    };
    paint();
    if (decoder.decode_clean({image.data(), side, side, side}) != payload) {
        state.SkipWithError("zxing-cpp does not read the grid");
        return;
    }
    for (auto _ : state) {
        paint();
        benchmark::DoNotOptimize(decoder.decode_clean({image.data(), side, side, side}));
    }
}

} // namespace

BENCHMARK(BM_draw_symbol)->Arg(14)->Arg(25)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_draw_renderer)->Arg(14)->Arg(25)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_read_symbol)->Arg(14)->Arg(25)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_read_symbol_errors)->Arg(14)->Arg(25)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_read_zxing_clean)->Arg(14)->Arg(25)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
