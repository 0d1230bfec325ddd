// SPDX-License-Identifier: MIT
// The portable CRC-32C and SHA-256 that the web page runs give the same
// values as the desktop's ISA-L and libcrypto: random inputs of the lengths
// where padding and block edges change (0, 1, 55, 56, 63, 64, ...), at odd
// offsets, hashed whole and fed in uneven pieces.
#include "common/random_data.h"
#include "format/crc32c.h"
#include "format/frame_format.h"
#include "format/sha256.h"
#include "format/sha256_portable.h"

#include <gtest/gtest.h>
#include <random>

namespace qrbeam::format {
namespace {

constexpr size_t lengths[] = {0,  1,  2,   3,   31,  32,  55,   56,   57,    63,
                              64, 65, 119, 120, 127, 128, 1000, 4096, 65537, 1 << 20};

TEST(PortableBackend, Crc32cMatchesTheDesktopOne)
{
    std::mt19937 rng(11);
    for (size_t size : lengths) {
        for (size_t offset = 0; offset < 3; offset++) {
            auto bytes = test::random_bytes(size + 3, uint32_t(rng())); // room for the offsets
            EXPECT_EQ(crc32c_portable(bytes.data() + offset, size),
                      crc32c(bytes.data() + offset, size))
                << "size " << size << " offset " << offset;
        }
    }
    char const* check = "123456789";
    EXPECT_EQ(crc32c_portable(reinterpret_cast<uint8_t const*>(check), 9), 0xE3069283u);
}

TEST(PortableBackend, Sha256MatchesTheDesktopOne)
{
    std::mt19937 rng(12);
    for (size_t size : lengths) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        auto bytes = test::random_bytes(size + 3, uint32_t(rng())); // room for the offsets
        uint8_t const* p = bytes.data() + 1;
        Sha256_digest expected = sha256_of(p, size);
        EXPECT_EQ(sha256_portable_of(p, size), expected);

        // Uneven pieces, so pending partial blocks get filled and flushed.
        Sha256_portable pieces;
        for (size_t done = 0, step = 1; done < size; step = step * 3 % 97 + 1) {
            size_t n = std::min(step, size - done);
            pieces.update(p + done, n);
            done += n;
        }
        EXPECT_EQ(pieces.finish(), expected);
        // finish() starts over: the same object hashes again from scratch.
        pieces.update(p, size);
        EXPECT_EQ(pieces.finish(), expected);
    }
}

TEST(PortableBackend, Sha256KnownAnswer)
{
    auto digest = sha256_portable_of(reinterpret_cast<uint8_t const*>("abc"), 3);
    Sha256_digest expected = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                              0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                              0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    EXPECT_EQ(digest, expected);
}

} // namespace
} // namespace qrbeam::format
