// SPDX-License-Identifier: MIT
// A version's layout is drawn once into a scratch grid (finders, timing,
// alignment patterns, the format information of level L, mask 0, and the
// version information from version 7 on), then the data modules are listed
// in placement order: column pairs from the right, up and down in turn.
// Each list entry carries the eight masks' verdicts, so reading under any
// mask needs no arithmetic per module.
#include "capture/qr_layout.h"

#include "capture/qr_symbol.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace qrbeam::receiver {

namespace qr {

namespace {

// The two bits each level has in the format information.
constexpr int level_format_bits[4] = {1, 0, 3, 2};

// Error-correction codewords per block, by level and version.
constexpr int8_t ecc_per_block[4][max_version + 1] = {
    {0,  7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {0,  10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {0,  13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {0,  17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
};

// Blocks, by level and version.
constexpr int8_t block_count[4][max_version + 1] = {
    {0, 1, 1, 1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7, 8,
     8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {0,  1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {0,  1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8,  10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {0,  1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
};

// Whether a mask inverts the module at column x, row y.
bool is_masked(int mask, int x, int y)
{
    switch (mask) {
    case 0:
        return (x + y) % 2 == 0;
    case 1:
        return y % 2 == 0;
    case 2:
        return x % 3 == 0;
    case 3:
        return (x + y) % 3 == 0;
    case 4:
        return (x / 3 + y / 2) % 2 == 0;
    case 5:
        return x * y % 2 + x * y % 3 == 0;
    case 6:
        return (x * y % 2 + x * y % 3) % 2 == 0;
    default:
        return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
}

class Layout_builder {
  public:
    explicit Layout_builder(int version)
        : side(4 * version + 17), is_function(std::size_t(side) * side, 0),
          dark(std::size_t(side) * side, 0)
    {
        for (int i = 0; i < side; ++i) {
            set(6, i, i % 2 == 0);
            set(i, 6, i % 2 == 0);
        }
        draw_finder(3, 3);
        draw_finder(side - 4, 3);
        draw_finder(3, side - 4);
        draw_alignments();
        uint32_t const format = format_word(level_low, 0);
        for (int copy = 0; copy < 2; ++copy)
            for (int i = 0; i < 15; ++i) {
                int const at = format_module(copy, i, side);
                is_function[at] = 1;
                dark[at] = (format >> i) & 1;
            }
        set(8, side - 8, true);
        if (version >= 7)
            draw_version(version);
    }

    std::unique_ptr<Layout> finish() const
    {
        auto layout = std::make_unique<Layout>();
        layout->side = side;
        layout->base = dark;
        // Column pairs from the right, skipping the vertical timing pattern,
        // up the first pair, down the next, and so on.
        for (int right = side - 1; right >= 1; right -= 2) {
            if (right == 6)
                right = 5;
            bool const upward = ((right + 1) & 2) == 0;
            for (int step = 0; step < side; ++step) {
                int const y = upward ? side - 1 - step : step;
                for (int x = right; x >= right - 1; --x)
                    if (!is_function[std::size_t(y) * side + x])
                        layout->order.push_back(
                            {static_cast<uint16_t>(y * side + x), masks_at(x, y)});
            }
        }
        return layout;
    }

  private:
    static uint8_t masks_at(int x, int y)
    {
        uint8_t masks = 0;
        for (int m = 0; m < 8; ++m)
            masks |= static_cast<uint8_t>(is_masked(m, x, y) << m);
        return masks;
    }

    void set(int x, int y, bool is_dark)
    {
        is_function[std::size_t(y) * side + x] = 1;
        dark[std::size_t(y) * side + x] = is_dark;
    }

    // A finder pattern centred on (cx, cy) with its light separator.
    void draw_finder(int cx, int cy)
    {
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                int const x = cx + dx, y = cy + dy;
                if (x < 0 || x >= side || y < 0 || y >= side)
                    continue;
                int const ring = std::max(std::abs(dx), std::abs(dy));
                set(x, y, ring != 2 && ring != 4);
            }
    }

    void draw_alignments()
    {
        std::vector<int> const at = alignment_positions(side);
        int const count = static_cast<int>(at.size());
        for (int i = 0; i < count; ++i)
            for (int j = 0; j < count; ++j) {
                bool const on_finder =
                    (i == 0 && j == 0) || (i == 0 && j == count - 1) || (i == count - 1 && j == 0);
                if (on_finder)
                    continue;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        set(at[i] + dx, at[j] + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
            }
    }

    void draw_version(int version)
    {
        uint32_t rem = static_cast<uint32_t>(version);
        for (int i = 0; i < 12; ++i)
            rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
        uint32_t const word = static_cast<uint32_t>(version) << 12 | rem;
        for (int i = 0; i < 18; ++i) {
            bool const bit = (word >> i) & 1;
            int const a = side - 11 + i % 3, b = i / 3;
            set(a, b, bit);
            set(b, a, bit);
        }
    }

    int side;
    std::vector<uint8_t> is_function;
    std::vector<uint8_t> dark;
};

} // namespace

int version_of_side(int modules)
{
    if (modules < 21 || modules > 177 || (modules - 17) % 4 != 0)
        return 0;
    return (modules - 17) / 4;
}

int raw_codewords(int version)
{
    int bits = (16 * version + 128) * version + 64;
    if (version >= 2) {
        int const aligns = version / 7 + 2;
        bits -= (25 * aligns - 10) * aligns - 55;
        if (version >= 7)
            bits -= 36;
    }
    return bits / 8;
}

uint32_t format_word(int level, int mask)
{
    uint32_t const data = static_cast<uint32_t>(level_format_bits[level] << 3 | mask);
    uint32_t rem = data;
    for (int i = 0; i < 10; ++i)
        rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    return ((data << 10) | rem) ^ 0x5412;
}

int format_module(int copy, int i, int side)
{
    if (copy == 0) {
        if (i < 6)
            return i * side + 8;
        if (i < 8)
            return (i + 1) * side + 8;
        if (i == 8)
            return 8 * side + 7;
        return 8 * side + 14 - i;
    }
    if (i < 8)
        return 8 * side + side - 1 - i;
    return (side - 15 + i) * side + 8;
}

Layout const& layout_of(int version)
{
    static std::array<std::once_flag, max_version + 1> once;
    static std::array<std::unique_ptr<Layout>, max_version + 1> layouts;
    std::call_once(once[version],
                   [version] { layouts[version] = Layout_builder(version).finish(); });
    return *layouts[version];
}

Blocks::Blocks(int version, int level)
    : count(block_count[level][version]), ecc(ecc_per_block[level][version])
{
    int const raw = raw_codewords(version);
    short_count = count - raw % count;
    short_data = raw / count - ecc;
    total_data = raw - count * ecc;
    capacity = ecc / 2;
    // The smallest codes keep a few codewords for detection only.
    if (version == 1 && level < 2)
        capacity = level == level_low ? 2 : 4;
    if (version == 2 && level == level_low)
        capacity = 4;
}

} // namespace qr

std::vector<int> alignment_positions(int modules)
{
    if (modules < 25 || modules > 177 || (modules - 17) % 4 != 0)
        return {};
    int const version = (modules - 17) / 4;
    int const count = version / 7 + 2;
    int const step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
    std::vector<int> positions(static_cast<std::size_t>(count));
    positions[0] = 6;
    for (int i = count - 1, at = modules - 7; i >= 1; --i, at -= step)
        positions[static_cast<std::size_t>(i)] = at;
    return positions;
}

} // namespace qrbeam::receiver
