// SPDX-License-Identifier: MIT
// Receiver_core. Each transfer is a header (once one has arrived) and an
// erasure-code decoder built from it at the first frame that brings coded
// data (a data frame, or a header frame with slices of coded points),
// so that memory follows the frames that arrived, not the size a header
// announces; data frames that come before any header wait in a per-transfer
// map, charged to the same memory budget as the decoders, and move into the
// decoder when the header arrives. A header that contradicts the one already
// held is refused, so a stray sender with a colliding transfer id cannot
// change what a transfer is; the SHA-256 check in rebuild() catches the rest.
// When every place for a transfer is taken, or the memory budget is spent,
// a stale one gives way rather than lock out the next file.
// A transfer sent as a zstd stream is decompressed as it is rebuilt
// (zstd_stream.h), the hash checked on what comes out.
// Decode jobs carry the serial number of their transfer (never reused, unlike
// ids), so a job that comes back after its transfer went is told apart.
#include "receiver_core/receiver_core.h"

#include "erasure/erasure_code.h"
#include "format/frame_format.h"
#include "format/sha256.h"
#include "receiver_core/zstd_stream.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <thread>
#include <utility>

namespace qrbeam::receiver {

namespace {

// Bookkeeping charged per early frame on top of its payload.
constexpr uint64_t early_frame_overhead = 64;
// Transfers refused for their size whose later frames are refused at once.
constexpr size_t max_remembered_refusals = 64;
// Dropped transfers kept for take_dropped().
constexpr size_t max_remembered_drops = 64;
// A transfer with a header not seen for this many valid frames (of any
// transfer) is stale: its memory may go to a transfer that needs it. Far
// more than two files shown in turn leave between each other's frames, so
// two files received together never push each other out.
constexpr uint64_t stale_after_frames = 4096;

struct Transfer
{
    uint32_t id = 0;
    uint64_t serial = 0; // unique over the core's life; tags its decode jobs
    std::optional<format::Header> header;
    std::unique_ptr<erasure::Code_decoder> decoder; // made at the first coded data after header
    std::map<uint32_t, std::vector<uint8_t>> early; // data frames before the header
    uint64_t early_bytes = 0;                       // charged to the budget for early
    uint64_t last_seen = 0;                         // Impl::clock at its latest valid frame
};

// Streams the file's own bytes to sink: the decoded stream, decompressed when
// it is a zstd frame. False with a reason when the stream is refused or sink
// refuses.
bool read_content(erasure::Code_decoder const& decoder, format::Header const& h,
                  std::function<bool(uint8_t const*, size_t)> const& sink, std::string* why)
{
    if (!h.zstd) {
        if (decoder.read_file(sink))
            return true;
        *why = "output refused the data";
        return false;
    }
    Zstd_inflater inflater(h.file_bytes(), sink);
    if (decoder.read_file([&](uint8_t const* p, size_t n) { return inflater.feed(p, n); }) &&
        inflater.finish())
        return true;
    *why = inflater.is_sink_refusal() ? "output refused the data" : inflater.error();
    return false;
}

// Data frames that carry the file: what a decoder needs before it has any.
uint32_t data_frames(format::Code_layout const& layout)
{
    uint32_t payload = layout.payload_bytes();
    return uint32_t((layout.file_bytes + payload - 1) / payload);
}

// The transfer id of a frame that did not parse but is a header frame whose
// checksum holds (a version or layout this receiver does not know), so that
// its id can be trusted.
std::optional<uint32_t> intact_header_id(uint8_t const* bytes, size_t size)
{
    if (!format::frame_crc_holds(bytes, size) ||
        (bytes[0] & 0x0F) != uint8_t(format::Frame_kind::header))
        return std::nullopt;
    return format::peek_transfer_id(bytes, size);
}

std::string hex_id(uint32_t id)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", id);
    return text;
}

} // namespace

struct Receiver_core::Impl
{
    Limits limits;
    Block_decoding decoding = Block_decoding::in_accept;
    erasure::Memory_budget budget;
    std::vector<std::unique_ptr<Transfer>> transfers; // in order of first sight
    std::deque<uint32_t> too_large;                   // ids refused for their size, latest last
    std::vector<Transfer_info> dropped;               // dropped to make room, not yet taken
    std::optional<uint32_t> refused_header;           // id of the last frame, a refused header
    uint64_t clock = 0;                               // counts valid frames of tracked transfers
    uint64_t serials = 0;                             // serial numbers handed out
    Counters counters;
    std::string last_reason;
    std::thread::id caller; // the thread of the first call; every call comes from it

    // The core has no lock: one caller feeds it from one thread. Records
    // that thread at the first call and checks every later one against it.
    void check_caller()
    {
        std::thread::id const self = std::this_thread::get_id();
        if (caller == std::thread::id())
            caller = self;
        assert(caller == self && "Receiver_core called from a second thread");
    }

    Transfer* find(uint32_t id)
    {
        for (auto& t : transfers) {
            if (t->id == id)
                return t.get();
        }
        return nullptr;
    }

    Accept_result refuse(Accept_result r, std::string reason)
    {
        (r == Accept_result::malformed ? counters.malformed : counters.rejected)++;
        last_reason = std::move(reason);
        return r;
    }

    Accept_result count(Accept_result r)
    {
        (r == Accept_result::new_frame ? counters.new_frames : counters.duplicates)++;
        return r;
    }

    // A tracked transfer of this id, marked as just seen; null when none.
    Transfer* touch(uint32_t id)
    {
        Transfer* t = find(id);
        if (t)
            t->last_seen = ++clock;
        return t;
    }

    // A transfer for a frame of this id. When every place is taken, the least
    // recently seen transfer gives way, one without a header first; a data
    // frame (no header of its own) never pushes out a transfer with a header,
    // so a flood of stray ids cannot drop a file being received. Null when
    // nothing may give way.
    Transfer* transfer_for(uint32_t id, bool for_header)
    {
        if (Transfer* t = touch(id))
            return t;
        if (transfers.size() >= limits.max_transfers && !make_room(for_header))
            return nullptr;
        transfers.push_back(std::make_unique<Transfer>());
        transfers.back()->id = id;
        transfers.back()->serial = ++serials;
        transfers.back()->last_seen = ++clock;
        return transfers.back().get();
    }

    // Drops the transfer that gives way (see transfer_for), remembering what
    // it was in dropped. A complete transfer, or one that only waits for its
    // decoding, never gives way.
    bool make_room(bool may_drop_a_header)
    {
        return drop_first([&](Transfer const& t) {
            return (!t.header || may_drop_a_header) && !has_every_frame(t);
        });
    }

    bool has_every_frame(Transfer const& t) const
    {
        Transfer_info info = info_of(t);
        return info.hash_known && info.frames_needed == 0;
    }

    // Makes room in the memory budget for a transfer with a header, `keep`,
    // by dropping another that holds memory: one without a header first (its
    // frames may never make a file), the least recently seen first; then an
    // incomplete one not seen for stale_after_frames. False when none may
    // give way. Frames of a transfer without a header never push anything
    // out, so a flood of stray frames cannot churn through the files.
    bool free_memory_for(Transfer const& keep)
    {
        return drop_first([&](Transfer const& t) {
            if (&t == &keep) {
                return false;
            }
            return t.header ? t.decoder && clock - t.last_seen >= stale_after_frames &&
                                  !has_every_frame(t)
                            : t.early_bytes > 0;
        });
    }

    // Drops, of the transfers that may_go allows, the first to give way: one
    // without a header before one with, the least recently seen first. False
    // when none may go.
    template <typename May_go> bool drop_first(May_go may_go)
    {
        auto victim = transfers.end();
        for (auto it = transfers.begin(); it != transfers.end(); ++it) {
            Transfer const& t = **it;
            if (!may_go(t))
                continue;
            if (victim == transfers.end() ||
                std::make_pair(bool(t.header), t.last_seen) <
                    std::make_pair(bool((*victim)->header), (*victim)->last_seen))
                victim = it;
        }
        if (victim == transfers.end())
            return false;
        drop(victim);
        return true;
    }

    // Drops a transfer and its memory, remembering what it was in dropped.
    void drop(std::vector<std::unique_ptr<Transfer>>::iterator it)
    {
        assert(it != transfers.end() && "a transfer to drop");
        if (dropped.size() == max_remembered_drops)
            dropped.erase(dropped.begin()); // a caller that never takes them
        dropped.push_back(info_of(**it));
        drop_early(**it);
        transfers.erase(it);
    }

    Transfer_info info_of(Transfer const& t) const;

    // The decoder of a transfer whose header is held, made when first needed:
    // a header without slices charges nothing, and what slices charge is what
    // they hold, as for data frames.
    // Null when the decoder does not fit the budget, even after others gave
    // way (free_memory_for).
    erasure::Code_decoder* decoder_for(Transfer& t)
    {
        assert(t.header && "a decoder is made from a header's layout");
        while (!t.decoder) {
            t.decoder = erasure::make_decoder(t.header->layout, budget);
            if (!t.decoder && !free_memory_for(t))
                break;
        }
        return t.decoder.get();
    }

    // Adds a data frame to a transfer's decoder, making room when the budget
    // is spent (free_memory_for).
    erasure::Add_result add_frame(Transfer& t, uint32_t index, uint8_t const* payload)
    {
        assert(t.decoder && "frames go to a transfer's decoder once it has one");
        for (;;) {
            erasure::Add_result r = t.decoder->add_frame(index, payload);
            if (r != erasure::Add_result::no_room || !free_memory_for(t))
                return r;
        }
    }

    // Adds the slices a header frame carries, as add_frame does; the result
    // is added when any of them was.
    erasure::Add_result add_slices(Transfer& t, format::Header const& h)
    {
        assert(t.decoder && "slices go to a transfer's decoder once it has one");
        erasure::Add_result result = erasure::Add_result::duplicate;
        format::Block_map map(h.layout);
        for (format::Slice const& slice : format::header_slices(h)) {
            uint32_t index = format::Block_map::frame_index(0, map.cycle_point(0, slice.place));
            erasure::Add_result r;
            do {
                r = t.decoder->add_slice(index, slice.group, slice.bytes);
            } while (r == erasure::Add_result::no_room && free_memory_for(t));
            if (r == erasure::Add_result::added || r == erasure::Add_result::no_room)
                result = r;
            if (r == erasure::Add_result::no_room)
                break;
        }
        return result;
    }

    Accept_result accept_slices(Transfer& t, format::Header const& h, bool told_something);

    void drop_early(Transfer& t)
    {
        assert((t.early_bytes == 0) == t.early.empty() && "early frames and their charge agree");
        budget.give_back(t.early_bytes);
        t.early.clear();
        t.early_bytes = 0;
    }

    void forget(uint32_t id)
    {
        for (auto it = transfers.begin(); it != transfers.end(); ++it) {
            if ((*it)->id == id) {
                drop_early(**it);
                transfers.erase(it);
                return;
            }
        }
    }

    std::optional<erasure::Decode_job> take_job();
    Accept_result accept_header(format::Header const& h);
    Accept_result accept_data(format::Data_frame& d);
};

// The first ready block's job, across transfers in order of first sight;
// when its work does not fit, others give way as for a frame
// (free_memory_for), else the next transfer's blocks are tried.
std::optional<erasure::Decode_job> Receiver_core::Impl::take_job()
{
    for (size_t i = 0; i < transfers.size(); i++) {
        Transfer* t = transfers[i].get();
        if (!t->decoder || !t->decoder->has_ready_block())
            continue;
        erasure::Decode_job job;
        bool taken = false;
        while (!(taken = t->decoder->take_job(job)) && free_memory_for(*t)) {
        }
        if (taken) {
            job.tag = t->serial;
            return job;
        }
        // Transfers before t may have given way.
        i = size_t(std::find_if(transfers.begin(), transfers.end(),
                                [&](auto const& u) { return u.get() == t; }) -
                   transfers.begin());
    }
    return std::nullopt;
}

Accept_result Receiver_core::Impl::accept_header(format::Header const& h)
{
    std::string id = "transfer " + hex_id(h.transfer_id);
    // The sender is still compressing: nothing to go on yet.
    if (h.layout_pending)
        return count(Accept_result::duplicate);
    refused_header = h.transfer_id; // accept() clears it when the header is taken
    // A transfer whose header is held keeps it: one that contradicts it, an
    // oversized one included, is refused without touching the transfer.
    Transfer* t = touch(h.transfer_id);
    if (t && t->header) {
        format::Header& known = *t->header;
        if (known.layout != h.layout || known.name != h.name || known.zstd != h.zstd ||
            known.file_bytes() != h.file_bytes())
            return refuse(Accept_result::rejected, id + ": header differs from the one received");
        if (known.hash_known && h.hash_known && known.sha256 != h.sha256)
            return refuse(Accept_result::rejected, id + ": SHA-256 differs from the one received");
        bool adds_hash = !known.hash_known && h.hash_known;
        if (adds_hash) {
            known.hash_known = true;
            known.sha256 = h.sha256;
        }
        return accept_slices(*t, h, adds_hash);
    }
    if (h.file_bytes() > limits.max_file_bytes) {
        // Its data frames will be refused too, rather than buffered in vain.
        if (std::find(too_large.begin(), too_large.end(), h.transfer_id) == too_large.end()) {
            if (too_large.size() == max_remembered_refusals)
                too_large.pop_front();
            too_large.push_back(h.transfer_id);
        }
        forget(h.transfer_id);
        return refuse(Accept_result::rejected, id + " announces " + std::to_string(h.file_bytes()) +
                                                   " bytes, above the limit of " +
                                                   std::to_string(limits.max_file_bytes));
    }
    t = transfer_for(h.transfer_id, true);
    if (!t)
        return refuse(Accept_result::rejected, id + ": already tracking " +
                                                   std::to_string(limits.max_transfers) +
                                                   " transfers");
    t->header = h;
    t->header->slices = {};
    if (t->early.empty() && h.slices.empty())
        return count(Accept_result::new_frame);
    if (!decoder_for(*t)) {
        t->header.reset();
        return refuse(Accept_result::rejected, id + ": memory limit reached");
    }
    uint32_t payload_bytes = h.layout.payload_bytes();
    for (auto& [index, payload] : t->early) {
        // Early frames that do not fit this header cannot belong to it.
        if (t->decoder->is_valid_index(index) && payload.size() == payload_bytes)
            add_frame(*t, index, payload.data());
    }
    drop_early(*t);
    return accept_slices(*t, h, true);
}

// The slices of a header frame of a transfer whose header is held; the
// frame is new when they add to the file or the header told something new.
Accept_result Receiver_core::Impl::accept_slices(Transfer& t, format::Header const& h,
                                                 bool told_something)
{
    if (h.slices.empty())
        return count(told_something ? Accept_result::new_frame : Accept_result::duplicate);
    if (!decoder_for(t))
        return refuse(Accept_result::rejected,
                      "transfer " + hex_id(h.transfer_id) + ": memory limit reached");
    switch (add_slices(t, h)) {
    case erasure::Add_result::added:
        return count(Accept_result::new_frame);
    case erasure::Add_result::no_room:
        return refuse(Accept_result::rejected,
                      "transfer " + hex_id(h.transfer_id) + ": memory limit reached");
    default:
        return count(told_something ? Accept_result::new_frame : Accept_result::duplicate);
    }
}

Accept_result Receiver_core::Impl::accept_data(format::Data_frame& d)
{
    std::string id = "transfer " + hex_id(d.transfer_id);
    if (std::find(too_large.begin(), too_large.end(), d.transfer_id) != too_large.end())
        return refuse(Accept_result::rejected, id + ": file above the size limit");
    Transfer* t = transfer_for(d.transfer_id, false);
    if (!t)
        return refuse(Accept_result::rejected, id + ": already tracking " +
                                                   std::to_string(limits.max_transfers) +
                                                   " transfers");
    if (t->header) {
        format::Code_layout const& layout = t->header->layout;
        format::Block_map map(layout);
        if (!map.is_block_point(format::Block_map::block_of_index(d.index),
                                format::Block_map::point_of_index(d.index)))
            return refuse(Accept_result::malformed,
                          id + ": frame index " + std::to_string(d.index) + " out of range");
        if (d.payload.size() != layout.payload_bytes())
            return refuse(Accept_result::rejected, id + ": frame size differs from the header's");
        erasure::Code_decoder* decoder = decoder_for(*t);
        if (!decoder)
            return refuse(Accept_result::rejected, id + ": memory limit reached");
        switch (add_frame(*t, d.index, d.payload.data())) {
        case erasure::Add_result::added:
            return count(Accept_result::new_frame);
        case erasure::Add_result::not_needed:
        case erasure::Add_result::duplicate:
            return count(Accept_result::duplicate);
        case erasure::Add_result::no_room:
            break;
        }
        return refuse(Accept_result::rejected, id + ": memory limit reached");
    }
    if (t->early.count(d.index))
        return count(Accept_result::duplicate);
    uint64_t bytes = d.payload.size() + early_frame_overhead;
    if (!budget.try_take(bytes))
        return refuse(Accept_result::rejected, id + ": memory limit reached");
    t->early_bytes += bytes;
    t->early.emplace(d.index, std::move(d.payload));
    return count(Accept_result::new_frame);
}

Receiver_core::Receiver_core(Limits limits, Block_decoding decoding) : impl(new Impl)
{
    impl->limits = limits;
    impl->decoding = decoding;
    impl->budget.limit = limits.max_buffered_bytes;
}

Receiver_core::~Receiver_core() = default;

Accept_result Receiver_core::accept(uint8_t const* payload, size_t size)
{
    impl->check_caller();
    std::string why;
    impl->refused_header.reset();
    auto frame = format::parse_frame(payload, size, &why);
    if (!frame) {
        impl->refused_header = intact_header_id(payload, size);
        if (impl->refused_header)
            why = "transfer " + hex_id(*impl->refused_header) + ": " + why;
        return impl->refuse(Accept_result::malformed, why);
    }
    Accept_result result = frame->kind == format::Frame_kind::data
                               ? impl->accept_data(frame->data)
                               : impl->accept_header(frame->header);
    if (frame->kind == format::Frame_kind::header && result != Accept_result::malformed &&
        result != Accept_result::rejected)
        impl->refused_header.reset();
    if (impl->decoding == Block_decoding::in_accept && result == Accept_result::new_frame)
        decode_pending();
    return result;
}

std::optional<erasure::Decode_job> Receiver_core::take_decode_job()
{
    impl->check_caller();
    return impl->take_job();
}

void Receiver_core::finish_decode_job(erasure::Decode_job&& job)
{
    impl->check_caller();
    for (auto const& t : impl->transfers) {
        if (t->serial == job.tag && t->decoder) {
            t->decoder->finish_job(std::move(job));
            return;
        }
    }
}

void Receiver_core::decode_pending()
{
    while (auto job = take_decode_job()) {
        erasure::run_decode_job(*job);
        finish_decode_job(std::move(*job));
    }
}

Transfer_info Receiver_core::Impl::info_of(Transfer const& t) const
{
    Transfer_info info;
    info.transfer_id = t.id;
    if (t.header) {
        format::Header const& h = *t.header;
        info.header_known = true;
        info.hash_known = h.hash_known;
        info.name = h.name;
        info.file_bytes = h.file_bytes();
        info.frames_total = h.layout.coded_frames;
        info.frames_seen = t.decoder ? t.decoder->frames_seen() : 0;
        info.frames_needed = t.decoder ? t.decoder->frames_needed() : data_frames(h.layout);
        info.blocks_decoding = t.decoder ? t.decoder->blocks_decoding() : 0;
        info.complete = h.hash_known && info.frames_needed == 0 && info.blocks_decoding == 0;
    } else {
        info.frames_seen = uint32_t(t.early.size());
    }
    return info;
}

std::vector<Transfer_info> Receiver_core::transfers() const
{
    impl->check_caller();
    std::vector<Transfer_info> out;
    for (auto const& t : impl->transfers)
        out.push_back(impl->info_of(*t));
    return out;
}

std::vector<Transfer_info> Receiver_core::take_dropped()
{
    impl->check_caller();
    return std::exchange(impl->dropped, {});
}

bool Receiver_core::rebuild(uint32_t transfer_id,
                            std::function<bool(uint8_t const*, size_t)> const& sink,
                            std::string* error)
{
    impl->check_caller();
    auto fail = [&](std::string text) {
        if (error)
            *error = "transfer " + hex_id(transfer_id) + ": " + text;
        return false;
    };
    Transfer* t = impl->find(transfer_id);
    if (!t)
        return fail("not known");
    if (!t->header)
        return fail("no header frame received yet");
    if (!t->header->hash_known)
        return fail("SHA-256 not received yet");
    uint32_t needed = t->decoder ? t->decoder->frames_needed() : data_frames(t->header->layout);
    if (needed != 0)
        return fail(std::to_string(needed) + " more frames needed");
    if (uint32_t decoding = t->decoder ? t->decoder->blocks_decoding() : 0)
        return fail(std::to_string(decoding) + (decoding == 1 ? " block" : " blocks") +
                    " still decoding");
    // An empty file needs no frame, so its decoder may not exist yet.
    erasure::Code_decoder* decoder = impl->decoder_for(*t);
    if (!decoder)
        return fail("memory limit reached");
    format::Header const& h = *t->header;
    std::string why;
    format::Sha256 sha;
    auto hash = [&](uint8_t const* bytes, size_t size) {
        sha.update(bytes, size);
        return true;
    };
    if (!read_content(*decoder, h, hash, &why))
        return fail(why);
    if (sha.finish() != h.sha256)
        return fail("content does not match its SHA-256");
    if (!read_content(*decoder, h, sink, &why))
        return fail(why);
    return true;
}

void Receiver_core::forget(uint32_t transfer_id)
{
    impl->check_caller();
    impl->forget(transfer_id);
}

Counters Receiver_core::counters() const
{
    return impl->counters;
}

std::string const& Receiver_core::last_reason() const
{
    return impl->last_reason;
}

std::optional<uint32_t> Receiver_core::last_refused_header() const
{
    return impl->refused_header;
}

uint64_t Receiver_core::buffered_bytes() const
{
    return impl->budget.used;
}

} // namespace qrbeam::receiver
