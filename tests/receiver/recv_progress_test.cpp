// SPDX-License-Identifier: MIT
// What the user reads on standard error: the progress line per transfer, the
// live block redrawn in place on a terminal (lasting lines above it), plain
// lines without escapes elsewhere, and silence but for what matters with -q.
#include "receiver/recv_progress.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

using qrbeam::receiver::Progress_printer;
using qrbeam::receiver::Transfer_view;

// Checks the words and bytes that the receiver shows its user, in three layers: the text of one
// progress line, the printer that decides when and how lines appear, and the sentences of advice.
// Transfers come from a helper with a fixed id and size, so the expected lines differ only by
// name, counts and state. The printer writes to a temporary file that the fixture reads back
// whole, and times are passed in as numbers, so no test has to wait.
Transfer_view transfer(char const* name, uint32_t seen, uint32_t needed, bool complete = false)
{
    Transfer_view t;
    t.transfer_id = 0xab12;
    t.name = name;
    // An empty name stands for a transfer whose header has not arrived; the hash then counts as
    // unknown too.
    t.header_known = *name != '\0';
    t.file_bytes = 48213;
    t.hash_known = t.header_known;
    t.frames_seen = seen;
    t.frames_needed = needed;
    t.complete = complete;
    return t;
}

TEST(Progress_line, states_of_a_transfer)
{
    // Name and size are known here but the hash is not, a state the helper cannot produce by
    // itself.
    Transfer_view no_hash = transfer("c.bin", 10, 0);
    no_hash.hash_known = false;
    struct Case
    {
        Transfer_view t;
        std::string want;
    };
    // The percentage is frames seen out of seen plus needed: 30 / (30 + 10) is 75%. It is cut, not
    // rounded, so 999 of 1000 shows 99% and 100% is kept for a complete transfer. Needing 0 frames
    // does not mean complete: without a header or hash the line says what it waits for. A transfer
    // without a name is shown by its id, padded to eight hex digits.
    Case const cases[] = {
        {transfer("a.bin", 30, 10),
         "a.bin  48213 bytes  10 frames to go  75%  read 30.0/s  decoded 15.5/s"},
        {transfer("a.bin", 0, 40),
         "a.bin  48213 bytes  40 frames to go  0%  read 30.0/s  decoded 15.5/s"},
        {transfer("a.bin", 999, 1),
         "a.bin  48213 bytes  1 frames to go  99%  read 30.0/s  decoded 15.5/s"},
        {transfer("", 7, 0),
         "transfer 0000ab12  7 frames, waiting for a header  read 30.0/s  decoded 15.5/s"},
        {no_hash,
         "c.bin  48213 bytes  waiting for a header with the SHA-256  read 30.0/s  decoded 15.5/s"},
        {transfer("b.bin", 40, 0, true),
         "b.bin  48213 bytes  complete  100%  read 30.0/s  decoded 15.5/s"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(qrbeam::receiver::format_progress_line(c.t, 30.0, 15.5), c.want);
}

class Printer : public ::testing::Test {
  protected:
    void SetUp() override { out = std::tmpfile(); }
    void TearDown() override { std::fclose(out); }

    std::string printed()
    {
        // The same stream was just written, and C requires a flush or a reposition before it is
        // read. Rewinding also makes the result cover everything printed so far.
        std::fflush(out);
        std::rewind(out);
        std::string text;
        // An int, so that EOF stays distinct from every byte value.
        int c;
        while ((c = std::fgetc(out)) != EOF)
            text += static_cast<char>(c);
        return text;
    }

    std::FILE* out = nullptr;
};

TEST_F(Printer, live_block_is_redrawn_below_lasting_lines)
{
    // The two flags are terminal output and quiet mode, in that order.
    Progress_printer p(out, true, false);
    p.show_progress({transfer("a.bin", 1, 3)}, 0, 0, 1.0, true);
    p.print_line("wrote 'a.bin'", true);
    p.show_progress({transfer("a.bin", 4, 0, true)}, 0, 0, 1.1); // too soon: not drawn
    // Takes the live block off the screen, so "done" lands where it stood and no block is drawn
    // after it.
    p.clear_live();
    p.print_line("done", false);
    std::string const block =
        "a.bin  48213 bytes  3 frames to go  25%  read 0.0/s  decoded 0.0/s\n";
    // "\r\033[1A\033[J" returns to the first column, goes up one line and erases to the end of the
    // screen, which removes the one-line block. A lasting line is therefore erase, print, draw
    // again. The second block still says 3 frames to go, because the update at 1.1 s was skipped.
    EXPECT_EQ(printed(),
              block + "\r\033[1A\033[J" + "wrote 'a.bin'\n" + block + "\r\033[1A\033[J" + "done\n");
}

TEST_F(Printer, plain_output_has_no_escapes_and_quiet_keeps_what_matters)
{
    {
        // Counts grow by 20 read and 10 decoded a second all through, for example 210 / 10.5 =
        // 20.0 and 105 / 10.5 = 10.0. An empty list still gives a line, "no transfer yet", while a
        // list with nothing but complete transfers gives none.
        Progress_printer p(out, false, false);
        p.show_progress({transfer("a.bin", 1, 3)}, 100, 50, 5.0);         // before 10 s: nothing
        p.show_progress({transfer("a.bin", 2, 2)}, 210, 105, 10.5);       // a line
        p.show_progress({transfer("b.bin", 4, 0, true)}, 420, 210, 21.0); // all done: nothing
        p.show_progress({}, 630, 315, 31.5);
        p.print_line("note", false);
        p.clear_live();
    }
    {
        // Terminal output is on, so the lack of escapes in the result comes from quiet mode alone.
        // Of the two lines, only the one flagged true gets through. This printer appends to the
        // same file as the one before, hence the single expected text.
        Progress_printer q(out, true, true);
        q.show_progress({transfer("a.bin", 1, 3)}, 0, 0, 30.0, true);
        q.print_line("detail", false);
        q.print_line("wrote 'a.bin'", true);
    }
    EXPECT_EQ(printed(), "a.bin  48213 bytes  2 frames to go  50%  read 20.0/s  decoded 10.0/s\n"
                         "no transfer yet  read 20.0/s  decoded 10.0/s\n"
                         "note\n"
                         "wrote 'a.bin'\n");
}

// Every advice kind in qrbeam-recv's words, with its figures filled in.
TEST(Advice_text, each_kind_in_words)
{
    using qrbeam::receiver::Advice_kind;
    // A zero means the figure is not known or not needed, and it selects the wording. too_small
    // with 3.2 pixels and 770 bytes names both, and with zeros it speaks in general terms;
    // send_more names -q, -s or both, depending on which is set. A share is a fraction and is
    // printed as a percentage, so 0.2 reads 20%.
    struct Case
    {
        Advice_kind kind;
        double module_px, share;
        int q, s, camera; // the advice's frame_bytes, sender_fps, camera_fps
        char const* want;
    } const cases[] = {
        {Advice_kind::no_code, 0, 0, 0, 0, 0,
         "no QR code was found; point the camera at the sender's window"},
        {Advice_kind::too_small, 3.2, 0, 770, 0, 0,
         "modules are 3.2 pixels, too few to read: move closer, zoom in, or send smaller frames "
         "(-q 770)"},
        {Advice_kind::too_small, 0, 0, 0, 0, 0,
         "most codes are too small to read: move closer, zoom in, or send smaller frames (a "
         "smaller -q)"},
        {Advice_kind::some_too_small, 0, 0.2, 0, 0, 0,
         "20% of the codes are too small to read: move closer or zoom in"},
        {Advice_kind::sender_too_fast, 0, 0, 0, 30, 0,
         "the sender is faster than the camera: send at -s 30 (the camera's rate)"},
        {Advice_kind::mostly_mixed, 0, 0, 0, 18, 0,
         "most frames mix two sender frames: send slower, at -s 18"},
        {Advice_kind::blurred, 4.5, 0.6, 295, 0, 0,
         "60% of the codes are blurred or noisy at 4.5 pixels per module: move closer, or send "
         "larger modules (-q 295)"},
        {Advice_kind::blurred, 9, 0.3, 0, 0, 0,
         "30% of the codes are blurred or noisy: hold the camera steady and let it focus"},
        {Advice_kind::frames_lost, 0, 0, 0, 0, 0,
         "many frames are lost though rate and size look right: hold the camera still, avoid "
         "glare, and fill more of the picture with the code"},
        {Advice_kind::send_more, 0, 0, 1205, 30, 0, "send larger frames, faster: -q 1205 -s 30"},
        {Advice_kind::send_more, 0, 0, 1205, 0, 0, "send larger frames: -q 1205"},
        {Advice_kind::send_more, 0, 0, 0, 60, 0, "send faster: -s 60 (the camera's rate)"},
        {Advice_kind::settings_suit, 0, 0, 0, 0, 0, "these settings suit this camera"},
        {Advice_kind::settings_suit, 0, 0, 0, 0, 60,
         "these settings suit this camera; filming at 60 fps with -s 60 would be faster"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(qrbeam::receiver::advice_kind_name(c.kind));
        qrbeam::receiver::Capture_advice a;
        a.kind = c.kind;
        a.module_px = c.module_px;
        a.share = c.share;
        a.frame_bytes = c.q;
        a.sender_fps = c.s;
        a.camera_fps = c.camera;
        EXPECT_EQ(qrbeam::receiver::advice_text(a), c.want);
    }
}

} // namespace
