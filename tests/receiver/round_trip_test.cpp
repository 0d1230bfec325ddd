// SPDX-License-Identifier: MIT
// Round trips: a file goes out as frames, frames are lost, duplicated and
// mixed, and the receiver core gives back the same bytes, or cleanly says it
// cannot. Through the exported producer and a QR decoder that is not ours
// for the small files; straight from the frame source (with a sample of
// frames checked through the QR decoder) for the larger ones.
#include "common/frame_passes.h"
#include "common/random_data.h"
#include "common/temp_dir.h"
#include "format/code_layout.h"
#include "format/frame_format.h"
#include "format/qr_render.h"
#include "framegen/qr_frame_producer.h"
#include "receiver_core/receiver_core.h"

#include <ZXing/ReadBarcode.h>
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>

namespace qrbeam {
namespace {

using receiver::Accept_result;
using receiver::Receiver_core;
using test::Bytes;

Bytes decode_qr(uint8_t const* pixels, int side)
{
    ZXing::DecodeHints hints;
    hints.setIsPure(true);
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    ZXing::ImageView view(pixels, side, side, ZXing::ImageFormat::Lum);
    ZXing::Result result = ZXing::ReadBarcode(view, hints);
    EXPECT_TRUE(result.isValid()) << "side " << side;
    return Bytes(result.bytes().begin(), result.bytes().end());
}

bool is_header(Bytes const& frame)
{
    auto f = format::parse_frame(frame.data(), frame.size());
    return f && f->kind == format::Frame_kind::header;
}

bool header_has_hash(Bytes const& frame)
{
    auto f = format::parse_frame(frame.data(), frame.size());
    return f && f->kind == format::Frame_kind::header && f->header.hash_known;
}

// What the sender does with a producer, every image decoded by ZXing: the
// startup phase lasts until a header frame carries the hash (as the sender's
// seconds of startup do), then the data phase runs to the end. The worker may
// not have coded a chunk when its first frame is due, and then the pull gives
// a stand-in header frame, extra by design: stand-ins are counted apart from
// the N frames of the data phase, so the run is the same on a slow machine.
struct Producer_run
{
    std::vector<Bytes> header_phase, data_phase; // data_phase: every pull, stand-ins included
    int total = 0;                               // tell_how_much_frames_will_be_generated
    int stand_ins = 0; // header frames in data_phase given in place of a late data frame
    int side = 0;
};

Producer_run run_producer(std::string const& name, std::string const& dir, int capacity, double e)
{
    Producer_run run;
    Qr_frame_producer producer;
    producer.set_external_file_info(name.c_str(), dir.c_str(), capacity, e, 511);
    char* pixels = nullptr;
    int side = 0;
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (run.header_phase.size() < 2 || !header_has_hash(run.header_phase.back())) {
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "no header frame with the hash";
            break;
        }
        if (producer.produce_next_qr_grayscale_image_to_mem(&pixels, &side) == 1)
            return run;
        run.side = side;
        run.header_phase.push_back(decode_qr(reinterpret_cast<uint8_t*>(pixels), side));
    }
    producer.tell_no_more_generating_header();
    run.total = producer.tell_how_much_frames_will_be_generated();
    uint32_t position = 0; // frames of the N given out
    while (producer.produce_next_qr_grayscale_image_to_mem(&pixels, &side) != 1) {
        EXPECT_EQ(producer.tell_how_much_frames_will_be_generated(), run.total);
        run.data_phase.push_back(decode_qr(reinterpret_cast<uint8_t*>(pixels), side));
        // A header copy is due at every header_copy_period-th position; a
        // header frame anywhere else stands in for a late data frame.
        bool copy_due = position % format::header_copy_period == 0;
        if (copy_due || !is_header(run.data_phase.back())) {
            EXPECT_EQ(is_header(run.data_phase.back()), copy_due) << "position " << position;
            position++;
        } else {
            run.stand_ins++;
        }
    }
    // The end stays the end.
    EXPECT_EQ(producer.produce_next_qr_grayscale_image_to_mem(&pixels, &side), 1);
    return run;
}

Bytes rebuild(Receiver_core& r, uint32_t id, std::string* error = nullptr)
{
    Bytes out;
    std::string why;
    bool ok = r.rebuild(
        id,
        [&](uint8_t const* p, size_t n) {
            out.insert(out.end(), p, p + n);
            return true;
        },
        &why);
    if (error)
        *error = why;
    EXPECT_TRUE(ok || out.empty()) << "bytes streamed for a failed rebuild";
    return ok ? out : Bytes{1, 2, 3}; // never equal to a real file by accident
}

void feed(Receiver_core& r, std::vector<Bytes> const& frames)
{
    for (Bytes const& f : frames)
        EXPECT_NE(r.accept(f.data(), f.size()), Accept_result::malformed) << r.last_reason();
}

TEST(RoundTrip, SmallFilesThroughQrCodes)
{
    test::Temp_dir dir;
    for (int capacity : {95, 585, 1205}) {
        size_t payload = size_t(capacity) - format::data_overhead_bytes;
        for (size_t size : {size_t(0), size_t(1), payload - 1, payload, payload + 1}) {
            SCOPED_TRACE(testing::Message() << "capacity " << capacity << " size " << size);
            Bytes file = test::random_bytes(size, uint32_t(size + capacity));
            dir.write("small.bin", file);
            Producer_run run = run_producer("small.bin", dir.path, capacity, 0.5);
            ASSERT_EQ(run.data_phase.size() - size_t(run.stand_ins), size_t(run.total))
                << run.stand_ins << " stand-ins";
            EXPECT_LE(run.side, 185);

            Receiver_core r(receiver::Limits{});
            feed(r, run.header_phase);
            feed(r, run.data_phase);
            auto transfers = r.transfers();
            ASSERT_EQ(transfers.size(), 1u);
            EXPECT_TRUE(transfers[0].complete);
            EXPECT_EQ(transfers[0].name, "small.bin");
            EXPECT_EQ(transfers[0].file_bytes, size);
            EXPECT_EQ(rebuild(r, transfers[0].transfer_id), file);
        }
    }
}

TEST(RoundTrip, ProducerReportsFilesItCannotSend)
{
    test::Temp_dir dir;
    struct Case
    {
        char const* name;
        char const* reason;
    };
    Case const cases[] = {{"missing.bin", "No such file or directory"}, {".", "Is a directory"}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Qr_frame_producer producer;
        testing::internal::CaptureStderr();
        producer.set_external_file_info(c.name, dir.path.c_str(), 585, 0.5, 511);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "reported before the pull";
        char* pixels = nullptr;
        int side = -1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(producer.produce_next_qr_grayscale_image_to_mem(&pixels, &side), 1);
        EXPECT_EQ(producer.produce_next_qr_grayscale_image_to_mem(&pixels, &side), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "cannot read '" + dir.path + "/" + c.name + "': " + c.reason + "\n");
        EXPECT_NE(pixels, nullptr);
    }
}

TEST(RoundTrip, ProducerRefusesFramesLargerThanTheSideAllowed)
{
    test::Temp_dir dir;
    dir.write("a.bin", test::random_bytes(10, 1));
    Qr_frame_producer producer;
    producer.set_external_file_info("a.bin", dir.path.c_str(), 1205, 0.5, 100);
    char* pixels = nullptr;
    int side = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(producer.produce_next_qr_grayscale_image_to_mem(&pixels, &side), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cannot send '" + dir.path + "/a.bin': frames of 125 px exceed 100 px\n");
}

// Frames of a Frame_source pass, all of them, as a receiver would decode them.
test::Pass source_pass(std::string const& dir, std::string const& name, int capacity, double e,
                       uint64_t block_budget = format::default_block_budget_bytes)
{
    framegen::Frame_source source(test::patient_options(block_budget));
    source.open(name, dir, capacity, e);
    EXPECT_TRUE(test::wait_for_hash(source));
    test::Pass pass = test::run_pass(source, 2);
    EXPECT_EQ(pass.last, framegen::Pull_result::end) << pass.error;
    return pass;
}

format::Code_layout layout_of(test::Pass const& pass)
{
    auto f = format::parse_frame(pass.header_phase[0].data(), pass.header_phase[0].size());
    return f->header.layout;
}

uint32_t id_of(test::Pass const& pass)
{
    auto f = format::parse_frame(pass.header_phase[0].data(), pass.header_phase[0].size());
    return f->header.transfer_id;
}

// Data frames grouped by block, from the header's layout.
std::map<uint32_t, std::vector<Bytes const*>> frames_by_block(test::Pass const& pass)
{
    std::map<uint32_t, std::vector<Bytes const*>> blocks;
    for (Bytes const& f : pass.data_phase) {
        auto parsed = format::parse_frame(f.data(), f.size());
        if (parsed->kind == format::Frame_kind::data)
            blocks[format::Block_map::block_of_index(parsed->data.index)].push_back(&f);
    }
    return blocks;
}

// Files the compression rule treats differently come back byte for byte:
// text is sent as a zstd stream, random bytes raw; the sizes where the rule
// switches (one payload is never tried, one byte more is; the top of the
// level-19 tier and the first size at level 9) included.
TEST(RoundTrip, CompressedAndRawFilesComeBackWhole)
{
    test::Temp_dir dir;
    size_t const payload = 585 - format::data_overhead_bytes;
    struct Case
    {
        char const* what;
        Bytes file;
        bool zstd;
    };
    Case const cases[] = {
        {"text", test::text_bytes(100000, 1), true},
        {"random bytes", test::random_bytes(100000, 2), false},
        {"empty", {}, false},
        {"text of one payload", test::text_bytes(payload, 3), false},
        {"text of one payload and a byte", test::text_bytes(payload + 1, 4), true},
        {"text at the top of level 19", test::text_bytes(512u << 10, 5), true},
        {"text just past level 19", test::text_bytes((512u << 10) + 1, 6), true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("f.txt", c.file);
        test::Pass pass = source_pass(dir.path, "f.txt", 585, 0.5);
        auto header = format::parse_frame(pass.header_phase[0].data(), pass.header_phase[0].size());
        ASSERT_TRUE(header);
        EXPECT_EQ(header->header.zstd, c.zstd);
        EXPECT_EQ(header->header.file_bytes(), c.file.size());
        Receiver_core r(receiver::Limits{});
        feed(r, pass.header_phase);
        // A fifth of the data phase lost: the code covers half.
        std::mt19937 rng(7);
        for (size_t i = 0; i < pass.data_phase.size(); i++) {
            if (rng() % 5 != 0)
                r.accept(pass.data_phase[i].data(), pass.data_phase[i].size());
        }
        auto transfers = r.transfers();
        ASSERT_EQ(transfers.size(), 1u);
        EXPECT_TRUE(transfers[0].complete);
        EXPECT_EQ(transfers[0].file_bytes, c.file.size());
        std::string error;
        EXPECT_EQ(rebuild(r, transfers[0].transfer_id, &error), c.file) << error;
    }
}

// Each block loses, at random, the share of its frames the error fraction
// promises to cover, and block 0 all it can (it keeps any k of its frames):
// the file rebuilds. With one frame fewer in block 0 the receiver says one
// more frame is needed, and rebuilds nothing.
TEST(RoundTrip, EveryBlockSurvivesItsShareOfLossesAndNoMore)
{
    test::Temp_dir dir;
    for (double e : {0.2, 0.5, 0.8}) {
        for (int capacity : {95, 585, 1205}) {
            SCOPED_TRACE(testing::Message() << "e " << e << " capacity " << capacity);
            size_t size = size_t(capacity - 13) * 600 + 7; // several blocks
            Bytes file = test::random_bytes(size, uint32_t(capacity * 10 + e * 10));
            dir.write("blocks.bin", file);
            test::Pass pass =
                source_pass(dir.path, "blocks.bin", capacity, e, uint64_t(capacity - 13) * 128);
            ASSERT_GT(layout_of(pass).blocks, 1u);
            std::mt19937 rng(uint32_t(capacity + e * 1000));
            format::Block_map map(layout_of(pass));
            std::vector<Bytes> kept;
            kept.push_back(pass.data_phase[0]); // one header copy
            Bytes spare;
            for (auto& [block, frames] : frames_by_block(pass)) {
                std::vector<Bytes const*> shuffled = frames;
                std::shuffle(shuffled.begin(), shuffled.end(), rng);
                // Block 0 keeps just k frames, and then gives one of them up.
                size_t lose = block == 0 ? map.block_pass_frames(0) - map.block_data_frames(0)
                                         : size_t(e * shuffled.size() + 1e-9);
                for (size_t i = lose; i < shuffled.size(); i++)
                    kept.push_back(*shuffled[i]);
                if (block == 0) {
                    spare = kept.back();
                    kept.pop_back();
                }
            }
            Receiver_core r(receiver::Limits{});
            feed(r, kept);
            uint32_t id = id_of(pass);
            std::string error;
            EXPECT_EQ(r.transfers()[0].frames_needed, 1u);
            EXPECT_EQ(rebuild(r, id, &error), (Bytes{1, 2, 3}));
            EXPECT_NE(error.find("1 more frames needed"), std::string::npos) << error;
            EXPECT_EQ(r.accept(spare.data(), spare.size()), Accept_result::new_frame);
            EXPECT_EQ(rebuild(r, id), file);
        }
    }
}

// A few megabytes, a burst of 200 frames and a random fifth lost; a
// sample of frames goes through real QR images to show they decode to the
// very bytes fed to the receiver.
TEST(RoundTrip, FewMegabytesWithBurstsAndRandomLosses)
{
    test::Temp_dir dir;
    Bytes file = test::random_bytes(3u << 20, 77);
    dir.write("big.bin", file);
    test::Pass pass = source_pass(dir.path, "big.bin", 1205, 0.5, 1u << 20);
    format::Code_layout layout = layout_of(pass);
    ASSERT_GT(layout.blocks, 1u);

    format::Qr_renderer renderer;
    ASSERT_TRUE(renderer.configure(layout.frame_bytes, format::Qr_level::low));
    std::vector<uint8_t> image;
    for (size_t i = 0; i < pass.data_phase.size(); i += 397) {
        Bytes const& f = pass.data_phase[i];
        ASSERT_TRUE(renderer.render(f.data(), f.size(), image));
        ASSERT_EQ(decode_qr(image.data(), renderer.side_px()), f) << "frame " << i;
    }

    std::mt19937 rng(3);
    std::bernoulli_distribution lost(0.2);
    size_t burst_start = pass.data_phase.size() / 3, burst = 200;
    Receiver_core r(receiver::Limits{});
    for (size_t i = 0; i < pass.data_phase.size(); i++) {
        if ((i >= burst_start && i < burst_start + burst) || lost(rng))
            continue;
        r.accept(pass.data_phase[i].data(), pass.data_phase[i].size());
    }
    EXPECT_EQ(rebuild(r, id_of(pass)), file);
}

// A receiver that starts filming after the startup and misses every header
// frame of a pass keeps the data frames, and completes as soon as a later
// pass (same transfer) shows it one header.
TEST(RoundTrip, LateJoinerCompletesWithAHeaderFromTheNextPass)
{
    test::Temp_dir dir;
    Bytes file = test::random_bytes(50000, 8);
    dir.write("late.bin", file);
    test::Pass first = source_pass(dir.path, "late.bin", 585, 0.5);
    test::Pass second = source_pass(dir.path, "late.bin", 585, 0.5);
    ASSERT_EQ(id_of(first), id_of(second));

    Receiver_core r(receiver::Limits{});
    for (Bytes const& f : first.data_phase) {
        if (!is_header(f)) {
            EXPECT_EQ(r.accept(f.data(), f.size()), Accept_result::new_frame);
        }
    }
    auto before = r.transfers();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_FALSE(before[0].header_known);
    EXPECT_EQ(before[0].frames_seen, layout_of(first).coded_frames);
    EXPECT_EQ(r.accept(second.header_phase[0].data(), second.header_phase[0].size()),
              Accept_result::new_frame);
    EXPECT_TRUE(r.transfers()[0].complete);
    EXPECT_EQ(rebuild(r, id_of(first)), file);
}

// Two files' frames interleaved, with duplicates and garbage in between.
TEST(RoundTrip, TwoFilesInterleavedWithNoise)
{
    test::Temp_dir dir;
    Bytes a = test::random_bytes(30000, 1), b = test::random_bytes(70001, 2);
    dir.write("a.bin", a);
    dir.write("b.bin", b);
    test::Pass pa = source_pass(dir.path, "a.bin", 585, 0.2);
    test::Pass pb = source_pass(dir.path, "b.bin", 1205, 0.8);
    Receiver_core r(receiver::Limits{});
    std::mt19937 rng(4);
    size_t most = std::max(pa.data_phase.size(), pb.data_phase.size());
    for (size_t i = 0; i < most; i++) {
        for (test::Pass const* p : {&pa, &pb}) {
            if (i < p->data_phase.size()) {
                Bytes const& f = p->data_phase[i];
                r.accept(f.data(), f.size());
                if (i % 7 == 0) {
                    EXPECT_EQ(r.accept(f.data(), f.size()), Accept_result::duplicate);
                }
            }
        }
        Bytes noise = test::random_bytes(rng() % 300, uint32_t(i));
        EXPECT_EQ(r.accept(noise.data(), noise.size()), Accept_result::malformed);
    }
    ASSERT_EQ(r.transfers().size(), 2u);
    EXPECT_EQ(rebuild(r, id_of(pa)), a);
    EXPECT_EQ(rebuild(r, id_of(pb)), b);
    EXPECT_EQ(r.counters().malformed, most);
}

} // namespace
} // namespace qrbeam
