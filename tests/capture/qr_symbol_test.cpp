// SPDX-License-Identifier: MIT
// The QR symbol codec against a QR library that is not ours: drawings equal
// the sender's renderer's module for module, reads take that library's
// symbols at every level and mask, and codeword errors are corrected up to
// each code's capacity and no further. Errors are put into chosen codewords
// through the library's own placement: the modules that change between
// symbols of random codewords are the codeword modules, in placement order.
#include "capture/qr_symbol.h"
#include "common/random_data.h"
#include "format/qr_render.h"

#include <gtest/gtest.h>
#include <qrcodegen/qrcodegen.hpp>
#include <random>
#include <thread>

namespace {

using qrbeam::format::Qr_level;
using qrbeam::format::Qr_renderer;
using qrbeam::receiver::draw_symbol;
using qrbeam::receiver::Module_bits;
using qrbeam::receiver::read_symbol;
using qrbeam::test::random_bytes;

int side_of(int version)
{
    return 4 * version + 17;
}

// The most bytes `version` holds at `level`, found through the renderer.
std::size_t capacity_of(int version, Qr_level level)
{
    Qr_renderer r;
    std::size_t low = 0, high = 2953;
    while (low < high) {
        std::size_t const mid = (low + high + 1) / 2;
        if (r.configure(mid, level) && r.version() <= version)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

// The renderer's symbol of payload at `version` (whose capacity is
// `capacity`), read off its picture inside the quiet zone.
Module_bits rendered(std::vector<uint8_t> const& payload, int version, std::size_t capacity,
                     Qr_level level, int mask)
{
    Qr_renderer r;
    std::vector<uint8_t> image;
    // Configured for the version's capacity, as the sender is for its frame
    // size, so short payloads keep the version.
    bool const ok = r.configure(capacity, level, mask) && r.version() == version &&
                    r.render(payload.data(), payload.size(), image);
    EXPECT_TRUE(ok) << "version " << version;
    int const modules = side_of(version), side = r.side_px(),
              quiet = qrbeam::format::qr_quiet_modules;
    Module_bits bits(std::size_t(modules) * modules, 0);
    for (int y = 0; ok && y < modules; ++y)
        for (int x = 0; x < modules; ++x)
            bits[std::size_t(y) * modules + x] =
                image[std::size_t(y + quiet) * side + x + quiet] == 0;
    return bits;
}

TEST(QrSymbol, DrawsAsTheSenderDoesAndReadsBack)
{
    for (int version = 1; version <= 40; ++version) {
        std::size_t const full = capacity_of(version, Qr_level::low);
        // Full frames, a short one (a header frame), an empty one.
        for (std::size_t size : {full, std::min<std::size_t>(full, 75), std::size_t(0)}) {
            SCOPED_TRACE(testing::Message() << "version " << version << ", " << size << " bytes");
            auto const payload = random_bytes(size, static_cast<uint32_t>(version * 1000 + size));
            Module_bits bits;
            ASSERT_TRUE(draw_symbol(payload, side_of(version), bits));
            ASSERT_EQ(bits, rendered(payload, version, full, Qr_level::low, 0));
            EXPECT_EQ(read_symbol(bits, side_of(version)), payload);
        }
    }
}

TEST(QrSymbol, RefusesWhatIsNotASymbol)
{
    Module_bits bits;
    for (int modules : {0, 17, 20, 22, 178, 181}) {
        EXPECT_FALSE(draw_symbol({1, 2, 3}, modules, bits)) << modules << " modules";
        EXPECT_TRUE(read_symbol(Module_bits(std::size_t(modules) * modules, 0), modules).empty())
            << modules << " modules";
    }
    for (int version : {1, 9, 10, 40}) {
        auto const payload = random_bytes(capacity_of(version, Qr_level::low) + 1, 7);
        EXPECT_FALSE(draw_symbol(payload, side_of(version), bits)) << "version " << version;
    }
    ASSERT_TRUE(draw_symbol({1, 2, 3}, 25, bits));
    EXPECT_TRUE(read_symbol(bits, 29).empty()) << "a grid of another side";
}

TEST(QrSymbol, ReadsEveryLevelAndMask)
{
    for (int version : {1, 2, 7, 14, 25, 40})
        for (Qr_level level :
             {Qr_level::low, Qr_level::medium, Qr_level::quartile, Qr_level::high}) {
            std::size_t const capacity = capacity_of(version, level);
            auto const payload = random_bytes(capacity, 11);
            for (int mask = 0; mask < 8; ++mask) {
                SCOPED_TRACE(testing::Message() << "version " << version << ", level " << int(level)
                                                << ", mask " << mask);
                EXPECT_EQ(read_symbol(rendered(payload, version, capacity, level, mask),
                                      side_of(version)),
                          payload);
            }
        }
}

// The modules of each codeword of a version and level's symbols, 8 to a
// codeword, first bit first: those that change between symbols of random
// codewords, in placement order.
std::vector<int> codeword_modules(int version, qrcodegen::QrCode::Ecc ecc, int data_codewords)
{
    std::mt19937 random(static_cast<uint32_t>(version));
    auto symbol_of = [&](Module_bits& bits) {
        std::vector<uint8_t> data(data_codewords);
        for (auto& d : data)
            d = static_cast<uint8_t>(random());
        qrcodegen::QrCode code(version, ecc, data, 0);
        int const n = code.getSize();
        bits.assign(std::size_t(n) * n, 0);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                bits[std::size_t(y) * n + x] = code.getModule(x, y);
    };
    int const n = side_of(version);
    Module_bits first, other;
    symbol_of(first);
    std::vector<uint8_t> varies(first.size(), 0);
    for (int i = 0; i < 40; ++i) {
        symbol_of(other);
        for (std::size_t m = 0; m < other.size(); ++m)
            varies[m] |= other[m] != first[m];
    }
    std::vector<int> modules;
    // Right to left in column pairs, skipping the timing column, up and down.
    for (int right = n - 1; right >= 1; right -= 2) {
        if (right == 6)
            right = 5;
        for (int step = 0; step < n; ++step) {
            int const y = ((right + 1) & 2) == 0 ? n - 1 - step : step;
            for (int x = right; x >= right - 1; --x)
                if (varies[std::size_t(y) * n + x])
                    modules.push_back(y * n + x);
        }
    }
    return modules;
}

TEST(QrSymbol, CorrectsCodewordErrorsUpToCapacity)
{
    using Ecc = qrcodegen::QrCode::Ecc;
    struct Case
    {
        int version;
        Ecc level;
        int blocks;
        int ecc;         // error-correction codewords per block
        int correctable; // errors a block corrects
    };
    Case const cases[] = {
        {1, Ecc::LOW, 1, 7, 2},     {1, Ecc::MEDIUM, 1, 10, 4}, {1, Ecc::HIGH, 1, 17, 8},
        {2, Ecc::LOW, 1, 10, 4},    {3, Ecc::LOW, 1, 15, 7},    {6, Ecc::LOW, 2, 18, 9},
        {7, Ecc::LOW, 2, 20, 10},   {14, Ecc::LOW, 4, 30, 15},  {14, Ecc::HIGH, 16, 24, 12},
        {25, Ecc::LOW, 12, 26, 13}, {40, Ecc::LOW, 25, 30, 15}, {40, Ecc::HIGH, 81, 30, 15},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", level " << int(c.level));
        int const n = side_of(c.version);
        // A byte-mode segment's mode and count take 12 bits below version
        // 10 and 20 from there on: what is left holds the capacity's bytes.
        Qr_level const level[] = {Qr_level::low, Qr_level::medium, Qr_level::quartile,
                                  Qr_level::high};
        std::size_t const capacity = capacity_of(c.version, level[int(c.level)]);
        int const data = static_cast<int>(capacity) + (c.version < 10 ? 2 : 3);
        std::vector<int> const modules = codeword_modules(c.version, c.level, data);
        ASSERT_EQ(int(modules.size()) / 8, data + c.blocks * c.ecc);
        // Codeword k of block b: the first codewords of each block's data
        // and of its error correction are interleaved one block after another.
        auto data_codeword = [&](int k, int b) { return k * c.blocks + b; };
        auto ecc_codeword = [&](int k, int b) { return data + k * c.blocks + b; };
        std::mt19937 random(3);
        auto spoil = [&](Module_bits& bits, int codeword) {
            uint8_t const flips = static_cast<uint8_t>(1 + random() % 255);
            for (int i = 0; i < 8; ++i)
                if ((flips >> (7 - i)) & 1)
                    bits[modules[codeword * 8 + i]] ^= 1;
        };
        auto const payload = random_bytes(capacity, 13);
        Module_bits const drawn = rendered(payload, c.version, capacity, level[int(c.level)], 0);

        // Every block at capacity, half in data, half in error correction.
        Module_bits bits = drawn;
        for (int b = 0; b < c.blocks; ++b)
            for (int e = 0; e < c.correctable; ++e)
                spoil(bits, e % 2 ? ecc_codeword(e / 2, b) : data_codeword(e / 2, b));
        EXPECT_EQ(read_symbol(bits, n), payload) << "at capacity";

        // One block one error past it: never the right bytes.
        spoil(bits, data_codeword((c.correctable + 1) / 2, c.blocks - 1));
        EXPECT_NE(read_symbol(bits, n), payload) << "past capacity";

        // Every codeword module random.
        bits = drawn;
        for (int m : modules)
            bits[m] = random() & 1;
        EXPECT_TRUE(read_symbol(bits, n).empty()) << "noise";
    }
}

TEST(QrSymbol, ReadsEitherCopyOfTheFormat)
{
    int const version = 7, n = side_of(version);
    auto const payload = random_bytes(100, 5);
    Module_bits drawn;
    ASSERT_TRUE(draw_symbol(payload, n, drawn));
    struct Case
    {
        int wrong_first; // bits of the copy around the top-left finder made wrong
        int wrong_second;
        bool reads;
    };
    for (Case c : {Case{5, 0, true}, Case{0, 5, true}, Case{3, 3, true}, Case{5, 5, false}}) {
        SCOPED_TRACE(testing::Message() << c.wrong_first << " and " << c.wrong_second);
        Module_bits bits = drawn;
        // Both copies have eight bits on row 8: left of column 9, skipping
        // the timing column, and in the last eight columns.
        for (int i = 0; i < c.wrong_first; ++i)
            bits[std::size_t(8) * n + (i < 6 ? i : i + 1)] ^= 1;
        for (int i = 0; i < c.wrong_second; ++i)
            bits[std::size_t(8) * n + n - 1 - i] ^= 1;
        EXPECT_EQ(read_symbol(bits, n).empty(), !c.reads);
        if (c.reads) {
            EXPECT_EQ(read_symbol(bits, n), payload);
        }
    }
}

// What the codec keeps is built on first use; threads meeting there share it.
TEST(QrSymbol, SeveralThreadsUseItAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<int> read_back(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &read_back] {
            int const version = 20 + t % 2;
            auto const payload = random_bytes(200, static_cast<uint32_t>(t));
            Module_bits bits;
            read_back[t] = draw_symbol(payload, side_of(version), bits) &&
                           read_symbol(bits, side_of(version)) == payload;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(read_back, std::vector<int>(4, 1));
}

} // namespace
