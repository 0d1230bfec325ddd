// SPDX-License-Identifier: MIT
// Frame bytes: headers and data frames survive build and parse, and parse
// refuses anything damaged or inconsistent.
#include "format/frame_format.h"

#include <gtest/gtest.h>

namespace qrbeam::format {
namespace {

// Builds the consistent header that the tests then alter. Its file size, 123456, is repeated as
// `size` in InconsistentHeaderIsRefused, so the two must change together. Without a known hash,
// sha256 keeps its default value.
Header sample_header(uint32_t frame_bytes, std::string name, bool hash_known)
{
    Header h;
    h.transfer_id = 0xA1B2C3D4;
    h.layout = *plan_layout(123456, frame_bytes, 0.5, 8u << 20, nullptr);
    h.hash_known = hash_known;
    if (hash_known)
        h.sha256 = sha256_of(reinterpret_cast<uint8_t const*>("x"), 1);
    h.name = std::move(name);
    return h;
}

TEST(FrameFormat, Crc32cIsTheCastagnoliCrc)
{
    char const* check = "123456789";
    // The length 9 leaves out the string's terminating zero, which would change the CRC.
    EXPECT_EQ(crc32c(reinterpret_cast<uint8_t const*>(check), 9), 0xE3069283u);
}

TEST(FrameFormat, HeaderRoundTripsAndNameIsCutToFit)
{
    std::string long_name(300, 'n');
    // 20 ASCII bytes then a 3-byte UTF-8 character straddling the 21-byte room at 95.
    std::string utf8_name = std::string(20, 'a') + "\xE2\x82\xAC" + "z";
    struct Case
    {
        uint32_t frame_bytes;
        std::string name;
        bool hash_known;
        std::string expected_name;
    };
    // At 95 bytes the frame itself limits the name to 21 bytes; at 585 there is room for more, but
    // the name stops at 255. The three-byte character would end at byte 23, so it is dropped whole
    // and 20 bytes remain instead of a broken 21.
    Case const cases[] = {
        {95, "a.bin", true, "a.bin"},
        {95, long_name, false, std::string(21, 'n')},
        {95, utf8_name, true, std::string(20, 'a')},
        {585, long_name, true, std::string(255, 'n')},
        {1205, "", true, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "frame bytes " << c.frame_bytes << " name size " << c.name.size());
        Header h = sample_header(c.frame_bytes, c.name, c.hash_known);
        std::vector<uint8_t> bytes = build_header_frame(h);
        // The frame may be shorter than its capacity, as with a short or empty name.
        EXPECT_LE(bytes.size(), c.frame_bytes);
        std::string why;
        auto parsed = parse_frame(bytes.data(), bytes.size(), &why);
        ASSERT_TRUE(parsed) << why;
        ASSERT_EQ(parsed->kind, Frame_kind::header);
        Header const& p = parsed->header;
        EXPECT_EQ(p.transfer_id, h.transfer_id);
        EXPECT_EQ(p.layout, h.layout);
        EXPECT_EQ(p.hash_known, c.hash_known);
        EXPECT_EQ(p.sha256, h.sha256);
        EXPECT_EQ(p.name, c.expected_name);
        EXPECT_FALSE(p.zstd);
        // sample_header() never sets original_bytes, yet for a raw file the parsed size has to
        // equal the layout's.
        EXPECT_EQ(p.file_bytes(), h.layout.file_bytes);
    }
}

// The coding a header announces: raw, a zstd stream with the file's own
// size beside it, or still pending (no layout yet).
TEST(FrameFormat, HeaderCarriesTheCodingAndBothSizes)
{
    struct Case
    {
        char const* what;
        bool zstd, pending;
        uint64_t coded, original;
    };
    // 10 * max_zstd_ratio is the largest original size still accepted for a 10-byte stream; one
    // byte above the ratio is refused in InconsistentHeaderIsRefused.
    Case const cases[] = {
        {"raw", false, false, 123456, 123456},
        {"zstd", true, false, 4000, 123456},
        {"zstd at the largest ratio", true, false, 10, 10 * max_zstd_ratio},
        {"pending", false, true, 0, 123456},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Header h = sample_header(585, "a.txt", !c.pending);
        // A pending header has coded size 0, which plans an empty layout with no frames, and its
        // hash is left unknown.
        h.layout = *plan_layout(c.coded, 585, 0.5, 8u << 20, nullptr);
        h.zstd = c.zstd;
        h.layout_pending = c.pending;
        h.original_bytes = c.original;
        std::vector<uint8_t> bytes = build_header_frame(h);
        std::string why;
        auto parsed = parse_frame(bytes.data(), bytes.size(), &why);
        ASSERT_TRUE(parsed) << why;
        Header const& p = parsed->header;
        EXPECT_EQ(p.zstd, c.zstd);
        EXPECT_EQ(p.layout_pending, c.pending);
        EXPECT_EQ(p.layout, h.layout);
        // file_bytes() gives the size of the file itself, not of the stream: 123456 for the zstd
        // case, though its layout covers 4000 bytes.
        EXPECT_EQ(p.file_bytes(), c.original);
    }
}

TEST(FrameFormat, DataFrameRoundTripsWithWhitenedPayload)
{
    std::vector<uint8_t> payload(1192, 0);
    std::vector<uint8_t> bytes;
    build_data_frame(7, 42, payload.data(), payload.size(), bytes);
    ASSERT_EQ(bytes.size(), payload.size() + data_overhead_bytes);
    // All-zero content must not reach the QR code as a run of zeros.
    size_t zeros = std::count(bytes.begin() + 9, bytes.end() - 4, 0);
    EXPECT_LT(zeros, payload.size() / 64);
    auto parsed = parse_frame(bytes.data(), bytes.size());
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->kind, Frame_kind::data);
    EXPECT_EQ(parsed->data.transfer_id, 7u);
    EXPECT_EQ(parsed->data.index, 42u);
    // The parser undoes the whitening, so callers get the plain payload back.
    EXPECT_EQ(parsed->data.payload, payload);
}

TEST(FrameFormat, DamagedFramesAreRefused)
{
    std::vector<uint8_t> data;
    std::vector<uint8_t> payload(82, 0x5A);
    build_data_frame(1, 2, payload.data(), payload.size(), data);
    std::vector<uint8_t> header = build_header_frame(sample_header(95, "a", true));
    for (auto const* frame : {&data, &header}) {
        // Every single-bit flip, and every truncation.
        for (size_t i = 0; i < frame->size(); i++) {
            for (int bit = 0; bit < 8; bit++) {
                // Each flip starts from a fresh copy so that exactly one bit is wrong; a CRC
                // detects every single-bit error, including one in its own bytes.
                std::vector<uint8_t> bad = *frame;
                bad[i] ^= uint8_t(1 << bit);
                EXPECT_FALSE(parse_frame(bad.data(), bad.size())) << "byte " << i << " bit " << bit;
            }
            // Lengths run from 0 to one byte short of the whole frame.
            EXPECT_FALSE(parse_frame(frame->data(), i)) << "length " << i;
        }
    }
    EXPECT_FALSE(parse_frame(nullptr, 0));
}

// Rewrites the CRC over everything before the last four bytes, lowest byte first: 0xE3069283 is
// stored as 83 92 06 E3. The frame must have at least 4 bytes, or the size subtraction wraps.
void fix_crc(std::vector<uint8_t>& bytes)
{
    uint32_t crc = crc32c(bytes.data(), bytes.size() - 4);
    for (int i = 0; i < 4; i++)
        bytes[bytes.size() - 4 + i] = uint8_t(crc >> (8 * i));
}

// A header whose CRC is right but whose fields disagree is refused too.
TEST(FrameFormat, InconsistentHeaderIsRefused)
{
    struct Case
    {
        char const* what;
        void (*spoil)(Header&);
        char const* reason;
    };
    Case const cases[] = {
        {"frame count", [](Header& h) { h.layout.coded_frames++; }, "does not match"},
        {"blocks", [](Header& h) { h.layout.blocks += 1; }, "do not hold"},
        {"block size", [](Header& h) { h.layout.block_parity_frames = 65535; }, "block of"},
        {"code", [](Header& h) { h.layout.code = Code_id(9); }, "unknown code"},
        {"frame size", [](Header& h) { h.layout.frame_bytes = 40; }, "out of range"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Header h = sample_header(585, "a.bin", true);
        // The header is spoiled before it is built, so the builder computes a matching CRC and the
        // refusal has to come from the field checks.
        c.spoil(h);
        std::vector<uint8_t> bytes = build_header_frame(h);
        std::string why;
        EXPECT_FALSE(parse_frame(bytes.data(), bytes.size(), &why));
        // Checking the reason shows that the intended check refused the frame, not an earlier one.
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }

    // Flags and sizes that disagree, set on the bytes (the builder keeps
    // raw sizes equal by itself).
    struct Byte_case
    {
        char const* what;
        uint8_t flags;
        uint64_t original;
        char const* reason;
    };
    uint64_t const size = 123456;
    // Bit 1 marks the hash as known, 2 a zstd stream and 4 a pending layout; 8 has no meaning. The
    // first case clears bit 1 while the digest from sample_header() stays in place.
    Byte_case const byte_cases[] = {
        {"hash pending, yet a hash", 0, size, "header frame has a hash marked pending"},
        {"unknown flag", 1 | 8, size, "header frame has unknown flags"},
        {"raw sizes differ", 1, size + 1, "header frame sizes differ for an uncompressed file"},
        {"zstd not shorter", 1 | 2, size,
         "header frame's zstd stream is not shorter than its file"},
        {"zstd beyond its ratio", 1 | 2, size * max_zstd_ratio + 1,
         "header frame's file is larger than its zstd stream can hold"},
        {"pending with a layout", 1 | 4, size, "header frame with a pending layout announces one"},
    };
    for (Byte_case const& c : byte_cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = build_header_frame(sample_header(585, "a.bin", true));
        // Byte 6 holds the flags and bytes 61 to 68 the original size, lowest byte first: 123456
        // is 0x1E240, so 40 E2 01 and five zeros. These offsets must follow the header format if
        // it changes.
        bytes[6] = c.flags;
        for (int i = 0; i < 8; i++)
            bytes[61 + i] = uint8_t(c.original >> (8 * i));
        // Without a fresh CRC the frame would be refused as damaged before its flags and sizes
        // were compared.
        fix_crc(bytes);
        std::string why;
        EXPECT_FALSE(parse_frame(bytes.data(), bytes.size(), &why));
        EXPECT_EQ(why, c.reason);
    }
}

} // namespace
} // namespace qrbeam::format
