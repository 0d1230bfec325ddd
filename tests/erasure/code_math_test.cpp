// SPDX-License-Identifier: MIT
// The arithmetic under erasure code 2, against references that share
// nothing with it: field products against a shift-and-add multiply, the FFT
// encoder against plain Lagrange interpolation, and the MDS property of a
// small block checked over every choice of k points.
#include "erasure/gf16.h"
#include "erasure/rs16.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace qrbeam::erasure {
namespace {

using Shards = std::vector<uint16_t>;

TEST(CodeMath, FieldProductsMatchTheSlowMultiply)
{
    // The fixed seed gives the same pairs on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    // The random pairs would rarely hit these edges: zero, one, the largest element, and 2 times
    // 0x8000, whose shift leaves 16 bits and needs reducing.
    std::vector<std::pair<uint16_t, uint16_t>> pairs = {{0, 0},      {0, 1},           {1, 1},
                                                        {1, 0xFFFF}, {0xFFFF, 0xFFFF}, {2, 0x8000}};
    for (int i = 0; i < 150; i++) {
        pairs.emplace_back(uint16_t(rng()), uint16_t(rng()));
    }
    for (auto [a, b] : pairs) {
        SCOPED_TRACE(testing::Message() << a << " * " << b);
        ASSERT_EQ(gf16::mul(a, b), gf16::mul_reference(a, b));
        ASSERT_EQ(gf16::mul(a, b), gf16::mul(b, a));
        // Zero has no inverse, and the random pairs may contain it.
        if (a != 0) {
            ASSERT_EQ(gf16::mul(a, gf16::inv(a)), 1);
        }
    }
    // The vector form agrees with the scalar one.
    Shards src(257), dst(257, 0x1234), want(257);
    for (auto& s : src) {
        s = uint16_t(rng());
    }
    // Addition in this field is xor, so mul_add must leave the old 0x1234 xored with each product,
    // not the product alone.
    for (size_t i = 0; i < src.size(); i++) {
        want[i] = uint16_t(0x1234 ^ gf16::mul(src[i], 0xBEEF));
    }
    gf16::mul_add(dst.data(), src.data(), 0xBEEF, src.size());
    EXPECT_EQ(dst, want);
}

// The processor's multiply-add path (AVX2 where there is one) against the
// portable one, over lengths around its 32-symbol steps.
TEST(CodeMath, VectorPathsAgree)
{
    std::mt19937 rng(9);
    // 31, 32 and 33 sit on either side of one step; 257 is eight steps and one symbol over, 1000
    // is 31 steps and eight over.
    for (size_t count : {0, 1, 31, 32, 33, 64, 257, 1000}) {
        for (uint16_t c :
             {uint16_t(0), uint16_t(1), uint16_t(2), uint16_t(rng()), uint16_t(0xFFFF)}) {
            SCOPED_TRACE(testing::Message()
                         << gf16::mul_add_path() << " count " << count << " c " << c);
            Shards src(count), fast(count), portable(count);
            for (size_t i = 0; i < count; i++) {
                src[i] = uint16_t(rng());
                // Both destinations start from the same random values, so a difference can only
                // come from the two paths.
                fast[i] = portable[i] = uint16_t(rng());
            }
            gf16::mul_add(fast.data(), src.data(), c, count);
            gf16::mul_add_portable(portable.data(), src.data(), c, count);
            ASSERT_EQ(fast, portable);
        }
    }
}

// The value at x of the polynomial through (i, values[i]) for i < span.
uint16_t lagrange(Shards const& values, size_t symbols, size_t symbol, uint32_t span, uint16_t x)
{
    // Subtraction is xor too, so x - j is written x ^ j. For span 2 and x = 3 the weights are 3 ^
    // 1 = 2 for row 0 and 3 ^ 0 = 3 for row 1, giving 2 * v0 ^ 3 * v1.
    uint16_t sum = 0;
    for (uint32_t i = 0; i < span; i++) {
        uint16_t num = 1, den = 1;
        for (uint32_t j = 0; j < span; j++) {
            if (j != i) {
                num = gf16::mul(num, uint16_t(x ^ j));
                // Never zero, since j differs from i, so the inverse below exists.
                den = gf16::mul(den, uint16_t(i ^ j));
            }
        }
        // Rows lie one after another, and each symbol column is a polynomial of its own.
        sum ^= gf16::mul(values[i * symbols + symbol], gf16::mul(num, gf16::inv(den)));
    }
    return sum;
}

// The data stays beside the coefficients because the transform overwrites its input, and the tests
// compare against the data.
struct Block
{
    uint32_t k, span;
    size_t symbols;
    Shards data;         // k rows
    Shards coefficients; // span rows
};

Block make_block(uint32_t k, size_t symbols, uint32_t seed)
{
    std::mt19937 rng(seed);
    Block b{k, rs16::span_of(k), symbols, Shards(k * symbols), {}};
    for (auto& s : b.data) {
        s = uint16_t(rng());
    }
    // Rows k to span - 1 must be zero before the transform, as they count as known points of the
    // polynomial.
    b.coefficients.assign(size_t(b.span) * symbols, 0);
    std::copy(b.data.begin(), b.data.end(), b.coefficients.begin());
    rs16::coefficients_from_data({b.coefficients.data(), symbols, symbols}, b.span);
    return b;
}

// Returns count rows, for points first to first + count - 1. Points are 16-bit, so first + count
// may not pass 65536.
Shards parity(Block& b, uint32_t first, uint32_t count)
{
    Shards out(size_t(count) * b.symbols);
    rs16::parity_points({b.coefficients.data(), b.symbols, b.symbols}, b.span, first, count,
                        {out.data(), b.symbols, b.symbols});
    return out;
}

TEST(CodeMath, FftEncoderMatchesLagrangeInterpolation)
{
    for (uint32_t k : {1u, 2u, 3u, 5u, 8u, 13u}) {
        Block b = make_block(k, 3, k);
        Shards known(size_t(b.span) * 3, 0); // data, then the zero padding
        std::copy(b.data.begin(), b.data.end(), known.begin());
        // The last start, 65499, makes the 37 points end exactly at 65535, the highest there is.
        for (uint32_t first : {b.span, b.span + 29, 40000u, 65536u - 37}) {
            uint32_t count = std::min<uint32_t>(37, 65536 - first);
            Shards got = parity(b, first, count);
            for (uint32_t i = 0; i < count; i++) {
                for (size_t s = 0; s < 3; s++) {
                    ASSERT_EQ(got[i * 3 + s], lagrange(known, 3, s, b.span, uint16_t(first + i)))
                        << "k " << k << " point " << first + i;
                }
            }
        }
    }
}

// Every k-subset of the block's first points (data, then parity) rebuilds
// the data exactly.
TEST(CodeMath, EveryKPointsRebuildASmallBlock)
{
    struct Case
    {
        uint32_t k, parity;
    };
    for (Case c : {Case{4, 8}, Case{3, 6}, Case{1, 5}}) {
        Block b = make_block(c.k, 2, 100 + c.k);
        // Entry i of points names the point whose two symbols start at rows[i * 2]; the subsets
        // below rely on this pairing.
        std::vector<uint32_t> points;
        Shards rows;
        for (uint32_t p = 0; p < c.k; p++) {
            points.push_back(p);
            rows.insert(rows.end(), b.data.begin() + p * 2, b.data.begin() + p * 2 + 2);
        }
        Shards par = parity(b, b.span, c.parity);
        for (uint32_t p = 0; p < c.parity; p++) {
            // Parity is numbered from span, not k, which skips the padding points.
            points.push_back(b.span + p);
            rows.insert(rows.end(), par.begin() + p * 2, par.begin() + p * 2 + 2);
        }
        std::vector<bool> pick(points.size(), false);
        // prev_permutation visits every arrangement only when started from the greatest, with all
        // the true values in front. For k = 4 with 8 parity points that makes 495 subsets of 12.
        std::fill(pick.begin(), pick.begin() + c.k, true);
        int subsets = 0;
        do {
            std::vector<uint32_t> chosen;
            Shards received;
            for (size_t i = 0; i < points.size(); i++) {
                if (pick[i]) {
                    chosen.push_back(points[i]);
                    received.insert(received.end(), rows.begin() + i * 2, rows.begin() + i * 2 + 2);
                }
            }
            Shards out(c.k * 2);
            rs16::decode(c.k, chosen, {received.data(), 2, 2}, {out.data(), 2, 2});
            ASSERT_EQ(out, b.data) << "k " << c.k << " subset " << subsets;
            subsets++;
        } while (std::prev_permutation(pick.begin(), pick.end()));
        // Guards against a loop that ends after its first subset, which is the data rows
        // themselves.
        EXPECT_GT(subsets, 1);
    }
}

TEST(CodeMath, DecodesFromFarParityPointsAlone)
{
    Block b = make_block(300, 5, 3);
    std::vector<uint32_t> points;
    Shards received;
    for (uint32_t i = 0; i < 300; i++) {
        // The points run down from 65535 to 63442 in steps of 7, so they are neither adjacent nor
        // ascending, and no data row is among them.
        uint32_t p = 65535 - 7 * i;
        points.push_back(p);
        Shards one = parity(b, p, 1);
        received.insert(received.end(), one.begin(), one.end());
    }
    // The highest point received is 65535, so the work area has to span all 65536 points although
    // k is only 300.
    EXPECT_EQ(rs16::decode_work_rows(300, points), 65536u);
    Shards out(300 * 5);
    rs16::decode(300, points, {received.data(), 5, 5}, {out.data(), 5, 5});
    EXPECT_EQ(out, b.data);
}

} // namespace
} // namespace qrbeam::erasure
