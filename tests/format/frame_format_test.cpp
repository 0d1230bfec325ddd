// SPDX-License-Identifier: MIT
// Frame bytes: headers and data frames survive build and parse, and parse
// refuses anything damaged or inconsistent.
#include "frame_format.h"

#include <gtest/gtest.h>

namespace qrbeam::frame {
namespace {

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
    EXPECT_EQ(crc32c(reinterpret_cast<uint8_t const*>(check), 9), 0xE3069283u);
}

TEST(FrameFormat, HeaderRoundTripsAndNameIsCutToFit)
{
    std::string long_name(300, 'n');
    // 28 ASCII bytes then a 3-byte UTF-8 character straddling the 29-byte room at 95.
    std::string utf8_name = std::string(28, 'a') + "\xE2\x82\xAC" + "z";
    struct Case
    {
        uint32_t frame_bytes;
        std::string name;
        bool hash_known;
        std::string expected_name;
    };
    Case const cases[] = {
        {95, "a.bin", true, "a.bin"},
        {95, long_name, false, std::string(29, 'n')},
        {95, utf8_name, true, std::string(28, 'a')},
        {585, long_name, true, std::string(255, 'n')},
        {1205, "", true, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "frame bytes " << c.frame_bytes << " name size " << c.name.size());
        Header h = sample_header(c.frame_bytes, c.name, c.hash_known);
        std::vector<uint8_t> bytes = build_header_frame(h);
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
                std::vector<uint8_t> bad = *frame;
                bad[i] ^= uint8_t(1 << bit);
                EXPECT_FALSE(parse_frame(bad.data(), bad.size())) << "byte " << i << " bit " << bit;
            }
            EXPECT_FALSE(parse_frame(frame->data(), i)) << "length " << i;
        }
    }
    EXPECT_FALSE(parse_frame(nullptr, 0));
}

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
        c.spoil(h);
        std::vector<uint8_t> bytes = build_header_frame(h);
        std::string why;
        EXPECT_FALSE(parse_frame(bytes.data(), bytes.size(), &why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }

    std::vector<uint8_t> bytes = build_header_frame(sample_header(585, "a.bin", true));
    bytes[6] = 0; // flags: hash pending, yet a hash is there
    fix_crc(bytes);
    std::string why;
    EXPECT_FALSE(parse_frame(bytes.data(), bytes.size(), &why));
    EXPECT_EQ(why, "header frame has a hash marked pending");
}

} // namespace
} // namespace qrbeam::frame
