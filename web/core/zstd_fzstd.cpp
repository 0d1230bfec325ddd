// SPDX-License-Identifier: MIT
// The web page's zstd back end: the frame goes to the fzstd decoder (pure
// JavaScript, from npm, loaded beside this module as fzstd.js) and its
// output comes back a piece at a time through qb_zstd_output.
//
// fzstd decodes but does not police: it takes any window a frame asks for
// and does not say where a frame ends. So this file walks the frame itself
// before handing anything over: the header (magic, no dictionary, a window
// of at most 2^max_zstd_window_log bytes, a content size that matches the
// one announced), then each block's three-byte header, then the checksum.
// Only the bytes of the one frame reach the decoder; a byte after it is
// refused, as libzstd's back end refuses it. The decoder's output is counted
// by emit() like the desktop's, so a bomb stops at the first byte too many.
#include "receiver_core/zstd_stream.h"

#include <emscripten/emscripten.h>
#include <vector>

namespace qrbeam::receiver {
namespace {

// Opens a decoder whose output is copied into buf (cap bytes at a time) and
// passed to qb_zstd_output(ctx, ...), ctx being an Output_hook; a false
// answer there stops the push.
// Returns a handle, or 0 when fzstd.js is not loaded.
// clang-format off
EM_JS(int, zstd_js_open, (void* ctx, uint8_t* buf, int cap), {
    var lib = globalThis.fzstd;
    if (!lib || !lib.Decompress) {
        return 0;
    }
    var table = Module.qb_zstd_streams || (Module.qb_zstd_streams = { next: 1, open: {} });
    var id = table.next++;
    table.open[id] = new lib.Decompress(function(chunk) {
        for (var at = 0; at < chunk.length; at += cap) {
            var piece = chunk.subarray(at, Math.min(chunk.length, at + cap));
            HEAPU8.set(piece, buf);
            if (!_qb_zstd_output(ctx, buf, piece.length)) {
                throw new Error('output stopped');
            }
        }
    });
    return id;
});

// Pushes size bytes to decoder id; last says the frame is complete (fzstd
// holds back a frame shorter than 18 bytes until told so). The bytes are
// copied first: the decoder keeps partial blocks between pushes, and wasm
// memory may grow under it. On failure writes the decoder's message (ASCII)
// to why and returns 0.
EM_JS(int, zstd_js_push, (int id, uint8_t const* bytes, int size, int last, char* why, int why_cap), {
    try {
        Module.qb_zstd_streams.open[id].push(HEAPU8.slice(bytes, bytes + size), last != 0);
        return 1;
    } catch (e) {
        var text = String((e && e.message) || e);
        var n = Math.min(text.length, why_cap - 1);
        for (var i = 0; i < n; i++) {
            var c = text.charCodeAt(i);
            HEAPU8[why + i] = c < 128 ? c : 63;
        }
        HEAPU8[why + n] = 0;
        return 0;
    }
});

EM_JS(void, zstd_js_close, (int id), {
    if (Module.qb_zstd_streams) {
        delete Module.qb_zstd_streams.open[id];
    }
});
// clang-format on

constexpr uint32_t zstd_magic = 0xFD2FB528;
constexpr uint64_t max_block_bytes = 128 * 1024;

// What the decoder's output callback reaches: the inflater and a way into
// its private emit(), set by the inflater itself.
struct Output_hook
{
    int (*deliver)(Zstd_inflater*, uint8_t const*, int) = nullptr;
    Zstd_inflater* inflater = nullptr;
};

uint64_t read_le(uint8_t const* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// How many bytes the frame header takes, from its magic number on.
size_t frame_header_bytes(uint8_t descriptor)
{
    bool single_segment = descriptor >> 5 & 1;
    static constexpr size_t dictionary_bytes[] = {0, 1, 2, 4};
    static constexpr size_t content_size_bytes[] = {0, 2, 4, 8};
    size_t content = content_size_bytes[descriptor >> 6];
    if (content == 0 && single_segment)
        content = 1;
    return 5 + (single_segment ? 0 : 1) + dictionary_bytes[descriptor & 3] + content;
}

} // namespace

struct Zstd_inflater::Context
{
    enum class Part
    {
        frame_header,
        block_header,
        block_body,
        checksum,
        done
    };

    Output_hook hook;
    int decoder = 0;
    std::vector<uint8_t> out = std::vector<uint8_t>(max_block_bytes);

    Part part = Part::frame_header;
    uint8_t head[18] = {};
    size_t head_have = 0;
    size_t head_need = 5; // magic and descriptor first; then the whole header
    uint64_t left = 0;    // bytes still to come of the current block body or checksum
    bool last_block = false;
    bool has_checksum = false;

    static int deliver(Zstd_inflater* inflater, uint8_t const* bytes, int size)
    {
        return inflater->emit(bytes, size_t(size));
    }

    // How many of these bytes belong to the frame, walking its parts from
    // where the last call left off; why is set when the frame is refused.
    size_t walk(uint8_t const* bytes, size_t size, uint64_t expected, std::string& why)
    {
        size_t at = 0;
        while (at < size && part != Part::done && why.empty())
            at += take_part(bytes + at, size - at, expected, why);
        return at;
    }

  private:
    // Takes bytes of the part being read, and moves on to the next part
    // once it is whole; returns how many it took.
    size_t take_part(uint8_t const* bytes, size_t size, uint64_t expected, std::string& why)
    {
        switch (part) {
        case Part::frame_header:
            return take_frame_header(bytes, size, expected, why);
        case Part::block_header:
            return take_block_header(bytes, size, why);
        case Part::block_body:
        case Part::checksum:
            return take_counted(size);
        case Part::done:
            break;
        }
        return 0;
    }

    // Copies bytes into head until it holds need bytes; returns how many it took.
    size_t collect(uint8_t const* bytes, size_t size, size_t need)
    {
        size_t take = std::min(size, need - head_have);
        std::copy(bytes, bytes + take, head + head_have);
        head_have += take;
        return take;
    }

    size_t take_frame_header(uint8_t const* bytes, size_t size, uint64_t expected, std::string& why)
    {
        size_t taken = collect(bytes, size, head_need);
        if (head_have < head_need)
            return taken;
        if (head_need == 5) {
            why = read_descriptor();
            if (!why.empty() || head_have < head_need)
                return taken;
        }
        why = check_frame_size(expected);
        part = Part::block_header;
        head_have = 0;
        return taken;
    }

    // The magic and the descriptor, the first five bytes: sets has_checksum
    // and the length of the whole header. Empty, or why the frame is refused.
    std::string read_descriptor()
    {
        if (read_le(head, 4) != zstd_magic)
            return "zstd stream: not a zstd frame";
        uint8_t descriptor = head[4];
        if (descriptor & 0x08)
            return "zstd stream: a reserved bit of the frame header is set";
        if (descriptor & 0x03)
            return "zstd stream: the frame needs a dictionary";
        has_checksum = descriptor >> 2 & 1;
        head_need = frame_header_bytes(descriptor);
        return {};
    }

    // The whole header is in: its window against the limit and its content
    // size, when it has one, against the expected size. Empty, or why not.
    std::string check_frame_size(uint64_t expected) const
    {
        uint8_t descriptor = head[4];
        bool single_segment = descriptor >> 5 & 1;
        int content_bytes = int(head_need) - 5 - (single_segment ? 0 : 1);
        bool has_content_size = content_bytes > 0;
        uint64_t content_size = read_le(head + head_need - content_bytes, content_bytes);
        if (content_bytes == 2)
            content_size += 256;
        uint64_t window = content_size;
        if (!single_segment) {
            uint8_t w = head[5];
            uint64_t base = uint64_t(1) << (10 + (w >> 3));
            window = base + base / 8 * (w & 7);
        }
        if (window > uint64_t(1) << max_zstd_window_log)
            return "zstd stream: Frame requires too much memory for decoding";
        if (has_content_size && content_size > expected)
            return "zstd stream: gives more than the " + std::to_string(expected) +
                   " bytes announced";
        if (has_content_size && content_size < expected)
            return "zstd stream: gives " + std::to_string(content_size) + " bytes, not the " +
                   std::to_string(expected) + " announced";
        return {};
    }

    size_t take_block_header(uint8_t const* bytes, size_t size, std::string& why)
    {
        size_t taken = collect(bytes, size, 3);
        if (head_have < 3)
            return taken;
        head_have = 0;
        uint32_t h = uint32_t(read_le(head, 3));
        last_block = h & 1;
        uint32_t type = h >> 1 & 3;
        uint64_t block_size = h >> 3;
        if (type == 3)
            why = "zstd stream: a block of the reserved type";
        else if (block_size > max_block_bytes)
            why = "zstd stream: a block over 128 KiB";
        left = type == 1 ? 1 : block_size; // an RLE block holds one byte
        part = Part::block_body;
        return taken;
    }

    // A block body or the checksum: bytes counted, not looked at (the
    // decoder reads them); then the next block, the checksum or the end.
    size_t take_counted(size_t size)
    {
        uint64_t take = std::min<uint64_t>(size, left);
        left -= take;
        if (left > 0)
            return size_t(take);
        if (part == Part::block_body && last_block && has_checksum) {
            part = Part::checksum;
            left = 4;
        } else if (part == Part::block_body && !last_block) {
            part = Part::block_header;
        } else {
            part = Part::done;
        }
        return size_t(take);
    }
};

} // namespace qrbeam::receiver

extern "C" EMSCRIPTEN_KEEPALIVE int qb_zstd_output(void* hook, uint8_t const* bytes, int size)
{
    auto* h = static_cast<qrbeam::receiver::Output_hook*>(hook);
    return h->deliver(h->inflater, bytes, size);
}

namespace qrbeam::receiver {

Zstd_inflater::Zstd_inflater(uint64_t expected_bytes, Sink sink)
    : context_(new Context), expected_(expected_bytes), sink_(std::move(sink))
{
    context_->hook = {&Context::deliver, this};
    context_->decoder =
        zstd_js_open(&context_->hook, context_->out.data(), int(context_->out.size()));
    if (context_->decoder == 0)
        fail("zstd stream: the page's decoder (fzstd.js) is not loaded");
}

Zstd_inflater::~Zstd_inflater()
{
    if (context_->decoder != 0)
        zstd_js_close(context_->decoder);
    delete context_;
}

bool Zstd_inflater::feed(uint8_t const* bytes, size_t size)
{
    if (failed_)
        return false;
    Context& c = *context_;
    std::string why;
    size_t at = c.walk(bytes, size, expected_, why);
    if (!why.empty())
        return fail(why);
    frame_ended_ = c.part == Context::Part::done;
    if (at > 0) {
        char decoder_why[160];
        if (!zstd_js_push(c.decoder, bytes, int(at), frame_ended_, decoder_why,
                          int(sizeof decoder_why)))
            return failed_ ? false : fail(std::string("zstd stream: ") + decoder_why);
    }
    if (at < size)
        return fail("zstd stream: data after the end of its frame");
    return true;
}

} // namespace qrbeam::receiver
