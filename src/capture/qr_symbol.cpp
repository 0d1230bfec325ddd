// SPDX-License-Identifier: MIT
// What is fixed per version (where the function patterns lie, the order the
// codeword bits are placed in) is worked out once, on first use of that
// version, and kept for the life of the program, with which masks invert
// each module; the Galois field's tables and the Reed-Solomon generators
// (as logs) are built once as well. A call then walks the grid once and
// codes the blocks in place, allocating only its codeword buffers and its
// result. A block's syndromes come from its remainder by the generator, so
// a clean block costs one pass of division.
//
// Reed-Solomon here is the QR code's: GF(256) over x^8+x^4+x^3+x^2+1,
// generator roots alpha^0 .. alpha^(n-1), codewords highest power first.
// Correction is Berlekamp-Massey for the error locator, a Chien search over
// the block's own positions and Forney for the values; a block is refused
// when the locator's degree passes the code's capacity or its roots are not
// all inside the block, and checked again after correcting.
#include "capture/qr_symbol.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace qrbeam::receiver {

namespace {

constexpr int max_version = 40;
constexpr int max_ecc = 30;    // error-correction codewords of a block, at most
constexpr int max_block = 160; // codewords of a block, at most (153 in fact)

// Levels in the order of the tables below: L, M, Q, H.
constexpr int level_low = 0;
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

int version_of_side(int modules)
{
    if (modules < 21 || modules > 177 || (modules - 17) % 4 != 0)
        return 0;
    return (modules - 17) / 4;
}

// Codewords (data and error correction) a version holds; its few remainder
// bits are not counted.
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

// --- The field and the generators, built once.

struct Field
{
    std::array<uint8_t, 512> exp{}; // alpha^i, doubled so a sum of two logs needs no reduction
    std::array<int, 256> log{};     // log[0] unused
    // generator_log[n]: the monic generator of degree n, the logs of its
    // coefficients below x^n, highest first (none of them is 0).
    std::array<std::array<uint8_t, max_ecc>, max_ecc + 1> generator_log{};

    uint8_t mul(uint8_t a, uint8_t b) const { return a && b ? exp[log[a] + log[b]] : 0; }
    uint8_t div(uint8_t a, uint8_t b) const { return a ? exp[log[a] + 255 - log[b]] : 0; }
};

Field make_field()
{
    Field f;
    int x = 1;
    for (int i = 0; i < 255; ++i) {
        f.exp[i] = f.exp[i + 255] = static_cast<uint8_t>(x);
        f.log[x] = i;
        x <<= 1;
        if (x & 0x100)
            x ^= 0x11D;
    }
    for (int n = 1; n <= max_ecc; ++n) {
        std::array<uint8_t, max_ecc + 1> poly{}; // highest first, poly[0] == 1
        poly[0] = 1;
        for (int root = 0; root < n; ++root) { // times (x + alpha^root)
            for (int j = root + 1; j >= 1; --j)
                poly[j] ^= f.mul(poly[j - 1], f.exp[root]);
        }
        for (int j = 0; j < n; ++j) {
            assert(poly[j + 1] != 0 && "a generator coefficient is zero");
            f.generator_log[n][j] = static_cast<uint8_t>(f.log[poly[j + 1]]);
        }
    }
    return f;
}

Field const& field()
{
    static Field const f = make_field();
    return f;
}

// --- Where things lie in a version's grid, built once per version.

struct Place
{
    uint16_t at;    // index in the grid
    uint8_t masked; // bit m set when mask m inverts the module
};

struct Layout
{
    int side = 0;
    std::vector<uint8_t> base; // function modules drawn, format information of level L, mask 0
    std::vector<Place> order;  // the other modules, in the order codeword bits fill them
};

uint32_t format_word(int level, int mask)
{
    uint32_t const data = static_cast<uint32_t>(level_format_bits[level] << 3 | mask);
    uint32_t rem = data;
    for (int i = 0; i < 10; ++i)
        rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    return ((data << 10) | rem) ^ 0x5412;
}

// The module of bit `i` (0 lowest) of each copy of the format information.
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

Layout const& layout_of(int version)
{
    static std::array<std::once_flag, max_version + 1> once;
    static std::array<std::unique_ptr<Layout>, max_version + 1> layouts;
    std::call_once(once[version],
                   [version] { layouts[version] = Layout_builder(version).finish(); });
    return *layouts[version];
}

// --- Blocks: how a version and level cut the codewords, and where each
// block's codewords sit in the interleaved sequence.

struct Blocks
{
    int count = 0;      // blocks
    int ecc = 0;        // error-correction codewords of each
    int short_data = 0; // data codewords of a short block; long ones have one more
    int short_count = 0;
    int total_data = 0; // data codewords of all blocks
    int capacity = 0;   // errors a block corrects

    Blocks(int version, int level)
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

    int data_of(int block) const { return short_data + (block >= short_count ? 1 : 0); }

    // Position in the interleaved codewords of codeword k of a block.
    int position(int block, int k) const
    {
        int const data = data_of(block);
        if (k >= data)
            return total_data + (k - data) * count + block;
        if (k < short_data)
            return k * count + block;
        return short_data * count + (block - short_count);
    }
};

// The remainder of data(x) * x^ecc divided by the generator: the
// error-correction codewords of data, into out[0 .. ecc).
void find_remainder(uint8_t const* data, int size, int ecc, uint8_t* out)
{
    Field const& f = field();
    auto const& g = f.generator_log[ecc];
    std::array<uint8_t, max_ecc> rem{};
    for (int i = 0; i < size; ++i) {
        uint8_t const factor = data[i] ^ rem[0];
        std::copy(rem.begin() + 1, rem.begin() + ecc, rem.begin());
        rem[ecc - 1] = 0;
        if (factor == 0)
            continue;
        int const factor_log = f.log[factor];
        for (int j = 0; j < ecc; ++j)
            rem[j] ^= f.exp[g[j] + factor_log];
    }
    std::copy(rem.begin(), rem.begin() + ecc, out);
}

using Syndromes = std::array<uint8_t, max_ecc>;

// Syndromes of a block; true when all are zero. They are the block's values
// at the generator's roots, which its remainder by the generator shares.
bool find_syndromes(uint8_t const* block, int size, int ecc, Syndromes& s)
{
    Field const& f = field();
    std::array<uint8_t, max_ecc> rem;
    find_remainder(block, size - ecc, ecc, rem.data());
    bool clean = true;
    for (int j = 0; j < ecc; ++j) {
        rem[j] ^= block[size - ecc + j];
        clean = clean && rem[j] == 0;
    }
    if (clean)
        return true;
    for (int i = 0; i < ecc; ++i) {
        int v = 0;
        for (int j = 0; j < ecc; ++j)
            v = (v ? f.exp[f.log[v] + i] : 0) ^ rem[j];
        s[i] = static_cast<uint8_t>(v);
    }
    return false;
}

using Locator = std::array<uint8_t, max_ecc + 1>; // lowest power first

// Berlekamp-Massey: the shortest error locator that yields the syndromes;
// returns its degree, the errors it stands for.
int find_locator(Syndromes const& s, int ecc, Locator& locator)
{
    Field const& f = field();
    Locator previous{}, saved{};
    locator.fill(0);
    locator[0] = previous[0] = 1;
    int errors = 0, shift = 1;
    uint8_t previous_discrepancy = 1;
    for (int n = 0; n < ecc; ++n) {
        uint8_t d = s[n];
        for (int i = 1; i <= errors; ++i)
            d ^= f.mul(locator[i], s[n - i]);
        if (d == 0) {
            ++shift;
            continue;
        }
        uint8_t const scale = f.div(d, previous_discrepancy);
        bool const grows = 2 * errors <= n;
        if (grows)
            saved = locator;
        for (int i = 0; i + shift <= ecc; ++i)
            locator[i + shift] ^= f.mul(scale, previous[i]);
        if (grows) {
            errors = n + 1 - errors;
            previous = saved;
            previous_discrepancy = d;
            shift = 1;
        } else {
            ++shift;
        }
    }
    return errors;
}

// Chien search for the locator's roots among the block's own positions,
// Forney for the value at each; returns the errors fixed, or -1 when a root
// has no value.
int fix_errors(uint8_t* block, int size, Syndromes const& s, int ecc, Locator const& locator,
               int errors)
{
    Field const& f = field();
    // The evaluator: syndromes times locator, below x^ecc.
    std::array<uint8_t, max_ecc> evaluator{};
    for (int k = 0; k < ecc; ++k)
        for (int i = 0; i <= errors && i <= k; ++i)
            evaluator[k] ^= f.mul(locator[i], s[k - i]);

    int found = 0;
    for (int power = 0; power < size; ++power) {
        int const inverse = (255 - power) % 255; // log of X^-1
        uint8_t value = 0, derivative = 0;
        for (int i = 0; i <= errors; ++i) {
            uint8_t const term = locator[i] ? f.exp[(f.log[locator[i]] + inverse * i) % 255] : 0;
            value ^= term;
            if (i % 2 == 1)
                derivative ^= term;
        }
        if (value != 0)
            continue;
        if (derivative == 0)
            return -1;
        uint8_t omega = 0;
        for (int k = ecc - 1; k >= 0; --k)
            omega = f.mul(omega, f.exp[inverse]) ^ evaluator[k];
        // The value is X * omega(X^-1) / locator'(X^-1); derivative holds
        // locator'(X^-1) / X, so the X cancels.
        block[size - 1 - power] ^= f.div(omega, derivative);
        ++found;
    }
    return found;
}

// Corrects a block of `size` codewords, `ecc` of them error correction, in
// place; false when it holds more errors than `capacity` or they cannot all
// be placed inside it.
bool correct_block(uint8_t* block, int size, int ecc, int capacity)
{
    Syndromes s;
    if (find_syndromes(block, size, ecc, s))
        return true;
    Locator locator;
    int const errors = find_locator(s, ecc, locator);
    if (errors == 0 || errors > capacity)
        return false;
    if (fix_errors(block, size, s, ecc, locator, errors) != errors)
        return false;
    return find_syndromes(block, size, ecc, s);
}

// --- Bits in and out of the data codewords.

class Bit_writer {
  public:
    explicit Bit_writer(std::vector<uint8_t>& out_) : out(out_) {}
    // Bits are or-ed into bytes that are zero.
    void put(uint32_t value, int bits)
    {
        while (bits > 0) {
            int const room = 8 - static_cast<int>(at & 7), take = std::min(room, bits);
            uint32_t const part = (value >> (bits - take)) & ((1u << take) - 1);
            out[at >> 3] |= static_cast<uint8_t>(part << (room - take));
            at += static_cast<std::size_t>(take);
            bits -= take;
        }
    }
    std::size_t written() const { return at; }

  private:
    std::vector<uint8_t>& out;
    std::size_t at = 0;
};

class Bit_reader {
  public:
    Bit_reader(uint8_t const* data_, std::size_t size) : data(data_), end(size * 8) {}
    std::size_t left() const { return end - at; }
    uint32_t get(int bits)
    {
        uint32_t v = 0;
        while (bits > 0) {
            int const room = 8 - static_cast<int>(at & 7), take = std::min(room, bits);
            v = v << take | ((data[at >> 3] >> (room - take)) & ((1u << take) - 1));
            at += static_cast<std::size_t>(take);
            bits -= take;
        }
        return v;
    }

  private:
    uint8_t const* data;
    std::size_t end;
    std::size_t at = 0;
};

int count_bits(int version)
{
    return version < 10 ? 8 : 16;
}

// The bytes of the byte-mode segments in data; false for any other mode or
// a segment that runs past the end.
bool parse_segments(uint8_t const* data, std::size_t size, int version, std::vector<uint8_t>& out)
{
    Bit_reader in(data, size);
    while (in.left() >= 4) {
        uint32_t const mode = in.get(4);
        if (mode == 0)
            break;
        if (mode != 4 || in.left() < std::size_t(count_bits(version)))
            return false;
        std::size_t const n = in.get(count_bits(version));
        if (in.left() < n * 8)
            return false;
        out.reserve(out.size() + n);
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(static_cast<uint8_t>(in.get(8)));
    }
    return true;
}

int bits_apart(uint32_t a, uint32_t b)
{
    int n = 0;
    for (uint32_t diff = a ^ b; diff; diff &= diff - 1)
        ++n;
    return n;
}

// Format information of a grid: level and mask of the valid word nearest
// either copy (the other copy breaking ties), or false when none is within
// three bits.
bool read_format(Module_bits const& bits, int side, int& level, int& mask)
{
    uint32_t copies[2] = {0, 0};
    for (int copy = 0; copy < 2; ++copy)
        for (int i = 0; i < 15; ++i)
            if (bits[format_module(copy, i, side)])
                copies[copy] |= 1u << i;
    int best_near = 16, best_both = 31;
    for (int l = 0; l < 4; ++l)
        for (int m = 0; m < 8; ++m) {
            uint32_t const word = format_word(l, m);
            int const first = bits_apart(word, copies[0]), second = bits_apart(word, copies[1]);
            int const near = std::min(first, second), both = first + second;
            if (near < best_near || (near == best_near && both < best_both)) {
                best_near = near;
                best_both = both;
                level = l;
                mask = m;
            }
        }
    return best_near <= 3;
}

} // namespace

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

bool draw_symbol(std::vector<uint8_t> const& payload, int modules, Module_bits& bits)
{
    int const version = version_of_side(modules);
    if (version == 0)
        return false;
    Blocks const blocks(version, level_low);
    std::size_t const capacity_bits = std::size_t(blocks.total_data) * 8;
    std::size_t const needed_bits = 4 + count_bits(version) + payload.size() * 8;
    if (needed_bits > capacity_bits || payload.size() >= (1u << count_bits(version)))
        return false;

    std::vector<uint8_t> codewords(raw_codewords(version), 0);
    {
        std::vector<uint8_t> data(blocks.total_data, 0);
        Bit_writer out(data);
        out.put(4, 4);
        out.put(static_cast<uint32_t>(payload.size()), count_bits(version));
        for (uint8_t byte : payload)
            out.put(byte, 8);
        // The terminator and the bits up to a byte are zeros already.
        std::size_t const used = (std::min(capacity_bits, out.written() + 4) + 7) / 8;
        for (std::size_t i = used; i < data.size(); ++i)
            data[i] = (i - used) % 2 == 0 ? 0xEC : 0x11;

        std::array<uint8_t, max_ecc> ecc;
        for (int b = 0, start = 0; b < blocks.count; start += blocks.data_of(b), ++b) {
            int const n = blocks.data_of(b);
            find_remainder(data.data() + start, n, blocks.ecc, ecc.data());
            for (int k = 0; k < n; ++k)
                codewords[blocks.position(b, k)] = data[start + k];
            for (int k = 0; k < blocks.ecc; ++k)
                codewords[blocks.position(b, n + k)] = ecc[k];
        }
    }

    Layout const& layout = layout_of(version);
    bits = layout.base;
    std::size_t const data_bits = codewords.size() * 8;
    for (std::size_t i = 0; i < layout.order.size(); ++i) {
        Place const p = layout.order[i];
        bool const bit = i < data_bits && ((codewords[i >> 3] >> (7 - (i & 7))) & 1);
        bits[p.at] = bit != (p.masked & 1); // mask 0
    }
    return true;
}

std::vector<uint8_t> read_symbol(Module_bits const& bits, int modules)
{
    int const version = version_of_side(modules);
    if (version == 0 || bits.size() != std::size_t(modules) * modules)
        return {};
    int level = 0, mask = 0;
    if (!read_format(bits, modules, level, mask))
        return {};

    Layout const& layout = layout_of(version);
    std::vector<uint8_t> codewords(raw_codewords(version));
    for (std::size_t k = 0; k < codewords.size(); ++k) {
        unsigned byte = 0;
        for (std::size_t i = k * 8; i < k * 8 + 8; ++i) {
            Place const p = layout.order[i];
            byte = byte << 1 | ((bits[p.at] != 0) ^ ((p.masked >> mask) & 1));
        }
        codewords[k] = static_cast<uint8_t>(byte);
    }

    Blocks const blocks(version, level);
    std::vector<uint8_t> data(blocks.total_data);
    std::array<uint8_t, max_block> block;
    for (int b = 0, start = 0; b < blocks.count; start += blocks.data_of(b), ++b) {
        int const n = blocks.data_of(b), size = n + blocks.ecc;
        assert(size <= max_block && "block larger than any version's");
        for (int k = 0; k < size; ++k)
            block[k] = codewords[blocks.position(b, k)];
        if (!correct_block(block.data(), size, blocks.ecc, blocks.capacity))
            return {};
        std::copy(block.begin(), block.begin() + n, data.begin() + start);
    }

    std::vector<uint8_t> payload;
    if (!parse_segments(data.data(), data.size(), version, payload))
        return {};
    return payload;
}

std::vector<uint8_t> dark_neighbours(Module_bits const& bits, int modules)
{
    int const n = modules;
    std::vector<uint8_t> count(bits.size(), 0);
    if (n <= 0 || bits.size() != std::size_t(n) * n)
        return count;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            std::size_t const i = static_cast<std::size_t>(r) * n + c;
            count[i] = static_cast<uint8_t>((c > 0 && bits[i - 1]) + (c + 1 < n && bits[i + 1]) +
                                            (r > 0 && bits[i - n]) + (r + 1 < n && bits[i + n]));
        }
    return count;
}

} // namespace qrbeam::receiver
