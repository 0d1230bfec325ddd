// SPDX-License-Identifier: MIT
// The receiver core as the web page calls it: a handful of C functions over
// one qrbeam::receiver::Receiver_core, compiled to WebAssembly with the same
// sources qrbeam-recv builds from. Frames go in as bytes; what the page
// shows comes out as one JSON text (names already made safe here, by the
// desktop's own code); a finished file's bytes come out of C++ into a buffer
// the page copies, so a later step (decompression, say) can sit in between.
// Camera frames are analysed by the core's frame analysis, as in qrbeam-recv
// (frame_analysis.h): it names each look (qb_begin_frame, qb_take_look), the
// worker reads it with its own QR reader, and what was read comes back. The
// frames analysed also go through blend recovery, as in qrbeam-recv: the
// payloads it reads out of mixed frames wait in a queue until the worker
// takes them and accepts them like any frame it read.
// Recovery costs several times what the rest of a frame does, so the page
// runs it in another instance of the core (the recovery worker's): each
// frame leaves as bytes (qb_take_observation), goes through a
// Web_recovery there (qb_recovery_add) and comes back settled (qb_settle).
// No threads, no I/O: the worker calls these one at a time. A block of the
// erasure code is decoded by another WebAssembly instance (the decode
// worker's): its job leaves as bytes (qb_take_job), is run there
// (qb_run_job) and comes back as bytes (qb_finish_job).
#include "capture/blend_recovery.h"
#include "capture/capture_stats.h"
#include "capture/frame_analysis.h"
#include "capture/observation_bytes.h"
#include "capture/qr_symbol.h"
#include "erasure/erasure_code.h"
#include "format/frame_format.h"
#include "receiver_core/receiver_core.h"
#include "receiver_core/safe_name.h"
#include "receiver_core/zstd_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <emscripten/emscripten.h>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using qrbeam::receiver::Accept_result;
using qrbeam::receiver::Receiver_core;

// Headers refused for their size kept for the page, as the core keeps its
// dropped transfers: the latest 64.
constexpr std::size_t refused_kept = 64;

// A header refused for its size: the page tells the user which file it was.
struct Refused_file
{
    uint32_t transfer_id = 0;
    std::string name;        // safe name
    uint64_t file_bytes = 0; // announced size
};

struct Web_receiver
{
    Web_receiver(qrbeam::receiver::Limits l, qrbeam::receiver::Block_decoding decoding)
        : limits(l), receiver(l, decoding), analyser(false),
          recovery(qrbeam::receiver::draw_symbol, qrbeam::receiver::read_symbol)
    {}

    qrbeam::receiver::Limits limits;
    Receiver_core receiver;
    std::vector<Refused_file> refused; // latest refusals, oldest first, one per transfer
    uint64_t refused_total = 0;        // refusals noted since the start
    std::string refused_json;          // last refused list handed out
    std::string json;                  // last status text handed out
    std::vector<uint8_t> output;       // last rebuilt file, until released
    std::string error;                 // last rebuild failure, one line
    qrbeam::erasure::Decode_job job;   // decode job being handed out (qb_take_job)
    uint32_t job_head[6] = {};         // its first words as bytes carry them
    std::vector<uint8_t> job_data;     // a job's result coming back (qb_job_result_area)
    std::set<uint32_t> finished;       // transfers handed out: their frames are ignored

    // What limits the capture, as qrbeam-recv reports it.
    qrbeam::receiver::Capture_stats capture;
    uint64_t frames_reported = 0;
    double camera_fps = 0; // as the page measures it

    // The frame being analysed: the look the worker reads now, as words
    // (qb_look), the picture of its box at full size as the worker copies
    // it in (rows packed), and the look's own pixels made from it.
    qrbeam::receiver::Frame_analyser analyser; // the page's reader has no second engine
    qrbeam::receiver::Frame_analysis frame;
    qrbeam::receiver::Look look;
    int32_t look_words[6] = {}; // x, y, width, height, scale, whole
    std::vector<uint8_t> picture;
    std::vector<uint8_t> look_buffer;
    qrbeam::receiver::Gray_view look_view{nullptr, 0, 0, 0};

    // Mixed frames read when a neighbour is known; reports reach the capture
    // report once recovery settles their frames, a few frames later.
    qrbeam::receiver::Blend_recovery recovery;
    std::vector<qrbeam::receiver::Camera_observation> settled; // scratch, empty between calls
    std::deque<std::vector<uint8_t>> recovered; // payloads read from mixes, for the worker
    std::vector<uint8_t> recovered_out;         // the one last taken, until the next take
    uint64_t recovered_frames = 0;              // settled frames read from a mix
    // With recovery elsewhere (qb_recover_elsewhere): the frame last
    // reported, until qb_take_observation turns it into bytes.
    bool recovery_elsewhere = false;
    std::optional<qrbeam::receiver::Camera_observation> observation;
    std::vector<uint8_t> observation_bytes;
};

// Blend recovery on its own, for frames another instance reported.
struct Web_recovery
{
    Web_recovery() : recovery(qrbeam::receiver::draw_symbol, qrbeam::receiver::read_symbol) {}

    qrbeam::receiver::Blend_recovery recovery;
    std::vector<qrbeam::receiver::Camera_observation> settled; // scratch, empty between calls
    std::vector<uint8_t> output;                               // the frames last settled, as bytes
};

std::string fallback_name(uint32_t transfer_id)
{
    char name[32];
    std::snprintf(name, sizeof name, "transfer-%08x", transfer_id);
    return name;
}

void append_json_string(std::string& out, std::string const& s)
{
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

void note_refused_header(Web_receiver& w, uint8_t const* bytes, size_t size)
{
    auto frame = qrbeam::format::parse_frame(bytes, size);
    if (!frame || frame->kind != qrbeam::format::Frame_kind::header) {
        return;
    }
    auto const& h = frame->header;
    if (h.layout.file_bytes <= w.limits.max_file_bytes) {
        return;
    }
    for (auto const& r : w.refused) {
        if (r.transfer_id == h.transfer_id) {
            return;
        }
    }
    if (w.refused.size() == refused_kept)
        w.refused.erase(w.refused.begin());
    w.refused.push_back(Refused_file{
        h.transfer_id, qrbeam::receiver::make_safe_file_name(h.name, fallback_name(h.transfer_id)),
        h.layout.file_bytes});
    ++w.refused_total;
}

// Runs produce(sink) with a sink that appends to the output buffer, reserved
// at the size the file will have (growing a vector by doubling would hold up
// to three times that at once); on failure the buffer is freed and w->error
// holds produce's reason.
template <typename Produce>
bool fill_output(Web_receiver* w, uint64_t expected_bytes, Produce produce)
{
    std::vector<uint8_t>().swap(w->output);
    w->error.clear();
    w->output.reserve(size_t(std::min(expected_bytes, w->limits.max_file_bytes)));
    std::function<bool(uint8_t const*, size_t)> const sink = [w](uint8_t const* p, size_t n) {
        w->output.insert(w->output.end(), p, p + n);
        return true;
    };
    bool ok = produce(sink);
    if (!ok) {
        std::vector<uint8_t>().swap(w->output);
    }
    return ok;
}

// A decode job as bytes, little-endian 32-bit words: tag (low, high), block,
// k, payload bytes, then for a job its point count, the points and the rows
// (payloads: 16-bit symbols, little-endian as WebAssembly is, so they copy
// byte for byte), for a result the data. The first five words are common.
constexpr size_t job_words = 5;

void put_word(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t word_at(uint8_t const* bytes, size_t i)
{
    uint8_t const* p = bytes + 4 * i;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The common words of a job or result; false when bytes are too few.
bool read_job_words(uint8_t const* bytes, size_t size, qrbeam::erasure::Decode_job& job)
{
    if (size < 4 * job_words)
        return false;
    job.tag = uint64_t(word_at(bytes, 0)) | uint64_t(word_at(bytes, 1)) << 32;
    job.block = word_at(bytes, 2);
    job.k = word_at(bytes, 3);
    job.payload_bytes = word_at(bytes, 4);
    return true;
}

void put_job_words(std::vector<uint8_t>& out, qrbeam::erasure::Decode_job const& job)
{
    put_word(out, uint32_t(job.tag));
    put_word(out, uint32_t(job.tag >> 32));
    put_word(out, job.block);
    put_word(out, job.k);
    put_word(out, job.payload_bytes);
}

// False when the bytes do not hold a whole job.
bool job_from_bytes(uint8_t const* bytes, size_t size, qrbeam::erasure::Decode_job& job)
{
    if (!read_job_words(bytes, size, job) || size < 4 * (job_words + 1))
        return false;
    size_t const points = word_at(bytes, job_words);
    size_t const head = 4 * (job_words + 1);
    if (points > (size - head) / 4 || (size - head - 4 * points) % 2 != 0)
        return false;
    job.points.resize(points);
    for (size_t i = 0; i < points; i++)
        job.points[i] = word_at(bytes, job_words + 1 + i);
    job.rows.resize((size - head - 4 * points) / 2);
    std::memcpy(job.rows.data(), bytes + head + 4 * points, 2 * job.rows.size());
    return true;
}

// The last result of qb_run_job (one decode worker runs one job at a time).
std::vector<uint8_t> job_result;

// The look's words for the worker.
void publish_look(Web_receiver& w, qrbeam::receiver::Look const& look)
{
    w.look = look;
    auto const& r = look.region;
    int32_t const words[6] = {r.x, r.y, r.width, r.height, r.scale, look.whole ? 1 : 0};
    std::copy(std::begin(words), std::end(words), w.look_words);
    w.picture.resize(static_cast<std::size_t>(r.width) * r.height);
}

// Frames blend recovery is done with go to the capture report; what it read
// out of a mix waits for the worker.
void deliver_settled(Web_receiver& w)
{
    for (auto& o : w.settled) {
        if (o.report.outcome == qrbeam::receiver::Frame_outcome::recovered) {
            ++w.recovered_frames;
            for (auto& p : o.payloads) {
                w.recovered.push_back(std::move(p));
            }
        }
        w.capture.add_report(std::move(o.report));
    }
    w.settled.clear();
}

// A frame analysed: to blend recovery here, or kept for qb_take_observation.
void end_frame(Web_receiver& w)
{
    qrbeam::receiver::Camera_observation o{std::move(w.frame.report), std::move(w.frame.payloads),
                                           std::move(w.frame.samples)};
    if (w.recovery_elsewhere) {
        w.observation = std::move(o);
        return;
    }
    w.recovery.add(std::move(o), w.settled);
    deliver_settled(w);
}

// The capture report's advice as JSON: its kind's name and its figures.
void append_advice_json(std::string& j, qrbeam::receiver::Capture_advice const& a)
{
    char figures[160];
    std::snprintf(figures, sizeof figures,
                  ",\"module_px\":%.1f,\"share\":%.3f,\"frame_bytes\":%d,\"sender_fps\":%d,"
                  "\"camera_fps\":%d}",
                  a.module_px, a.share, a.frame_bytes, a.sender_fps, a.camera_fps);
    j += "{\"kind\":";
    append_json_string(j, qrbeam::receiver::advice_kind_name(a.kind));
    j += figures;
}

// The frames r settled last as bytes at r.output; returns their size.
double settled_bytes(Web_recovery& r)
{
    r.output.clear();
    for (auto const& o : r.settled)
        qrbeam::receiver::append_observation(r.output, o);
    r.settled.clear();
    return double(r.output.size());
}

} // namespace

extern "C" {

// A receiver that accepts files of at most max_file_bytes and holds at most
// max_buffered_bytes of frames; with decode_as_jobs, its blocks are decoded
// as jobs (qb_take_job), otherwise inside qb_accept. Release it with
// qb_receiver_delete.
EMSCRIPTEN_KEEPALIVE Web_receiver* qb_receiver_new(double max_file_bytes, double max_buffered_bytes,
                                                   int decode_as_jobs)
{
    qrbeam::receiver::Limits limits;
    limits.max_file_bytes = uint64_t(max_file_bytes);
    limits.max_buffered_bytes = uint64_t(max_buffered_bytes);
    return new Web_receiver(limits, decode_as_jobs ? qrbeam::receiver::Block_decoding::as_jobs
                                                   : qrbeam::receiver::Block_decoding::in_accept);
}

// Takes the next block waiting for its decoding; 0 when none waits. Its
// bytes are then, in order: the six words at qb_job_head (tag low and high,
// block, k, payload bytes, point count), the points at qb_job_points and the
// rows at qb_job_rows (payloads, 16-bit symbols in WebAssembly's own
// little-endian order), which the page copies straight into one buffer of
// its own; qb_release_job frees them.
EMSCRIPTEN_KEEPALIVE int qb_take_job(Web_receiver* w)
{
    auto job = w->receiver.take_decode_job();
    if (!job)
        return 0;
    w->job = std::move(*job);
    qrbeam::erasure::Decode_job const& j = w->job;
    uint32_t const head[6] = {uint32_t(j.tag), uint32_t(j.tag >> 32),    j.block, j.k,
                              j.payload_bytes, uint32_t(j.points.size())};
    std::copy(std::begin(head), std::end(head), w->job_head);
    return 1;
}

EMSCRIPTEN_KEEPALIVE uint32_t const* qb_job_head(Web_receiver* w)
{
    return w->job_head;
}

EMSCRIPTEN_KEEPALIVE uint32_t const* qb_job_points(Web_receiver* w)
{
    return w->job.points.data();
}

EMSCRIPTEN_KEEPALIVE uint16_t const* qb_job_rows(Web_receiver* w)
{
    return w->job.rows.data();
}

EMSCRIPTEN_KEEPALIVE double qb_job_rows_bytes(Web_receiver* w)
{
    return double(2 * w->job.rows.size());
}

EMSCRIPTEN_KEEPALIVE void qb_release_job(Web_receiver* w)
{
    w->job = {};
}

// Runs a job's bytes (from qb_take_job, in any instance of the core) into
// a result at qb_job_result_data; returns the result's size, 0 when the
// bytes are not a job. The result is valid until the next call.
EMSCRIPTEN_KEEPALIVE double qb_run_job(uint8_t const* bytes, size_t size)
{
    std::vector<uint8_t>().swap(job_result);
    qrbeam::erasure::Decode_job job;
    if (!job_from_bytes(bytes, size, job))
        return 0;
    qrbeam::erasure::run_decode_job(job);
    job_result.reserve(4 * job_words + job.data.size());
    put_job_words(job_result, job);
    job_result.insert(job_result.end(), job.data.begin(), job.data.end());
    return double(job_result.size());
}

EMSCRIPTEN_KEEPALIVE uint8_t const* qb_job_result_data()
{
    return job_result.data();
}

// Room for a result's data (size bytes) that qb_finish_job then takes
// without a copy.
EMSCRIPTEN_KEEPALIVE uint8_t* qb_job_result_area(Web_receiver* w, double size)
{
    w->job_data.resize(size_t(size));
    return w->job_data.data();
}

// Gives back a job: the first words of its result from qb_run_job (head,
// five words) with its data copied to qb_job_result_area; or with ran 0
// the first words of the job itself, when it could not run, which gives up
// its block's frames. A job of a transfer gone meanwhile is discarded.
EMSCRIPTEN_KEEPALIVE void qb_finish_job(Web_receiver* w, uint8_t const* head, int ran)
{
    qrbeam::erasure::Decode_job job;
    read_job_words(head, 4 * job_words, job);
    if (ran)
        job.data = std::move(w->job_data);
    w->job_data = {};
    w->receiver.finish_decode_job(std::move(job));
}

EMSCRIPTEN_KEEPALIVE void qb_receiver_delete(Web_receiver* w)
{
    delete w;
}

// One decoded QR payload; returns the Accept_result as a number (0 new frame,
// 1 duplicate, 2 malformed, 3 rejected).
EMSCRIPTEN_KEEPALIVE int qb_accept(Web_receiver* w, uint8_t const* bytes, size_t size)
{
    // A looping sender shows a saved file again: no need to rebuild it twice.
    auto id = qrbeam::format::peek_transfer_id(bytes, size);
    if (id && w->finished.count(*id) > 0) {
        return int(Accept_result::duplicate);
    }
    Accept_result r = w->receiver.accept(bytes, size);
    if (r == Accept_result::rejected) {
        note_refused_header(*w, bytes, size);
    }
    if (r == Accept_result::new_frame || r == Accept_result::duplicate) {
        w->capture.add_payload(bytes, size); // what the core took, as qrbeam-recv counts
    }
    return int(r);
}

// The transfer id a frame names, read without any check (the page files its
// kept frames by it); -1 when the bytes are too short to hold one.
EMSCRIPTEN_KEEPALIVE double qb_peek_transfer_id(uint8_t const* bytes, size_t size)
{
    auto id = qrbeam::format::peek_transfer_id(bytes, size);
    return id ? double(*id) : -1;
}

// A transfer finished in an earlier life of the page, whose file is still
// kept: its frames count as duplicates, as after qb_rebuild.
EMSCRIPTEN_KEEPALIVE void qb_mark_finished(Web_receiver* w, uint32_t transfer_id)
{
    w->receiver.forget(transfer_id);
    w->finished.insert(transfer_id);
}

// Begins the analysis of a camera frame of width x height pixels at time_s
// (seconds): its first look at qb_look, six words (x, y, width, height of
// the box in the frame's pixels, its scale, 1 for the whole frame). The
// worker copies the box at full size, rows packed, to qb_picture_area and
// reads qb_look_pixels with its QR reader; qb_take_look takes what it read.
EMSCRIPTEN_KEEPALIVE void qb_begin_frame(Web_receiver* w, double time_s, int width, int height)
{
    publish_look(*w, w->analyser.begin(w->frame, w->frames_reported++, time_s, width, height));
}

EMSCRIPTEN_KEEPALIVE int32_t const* qb_look(Web_receiver* w)
{
    return w->look_words;
}

// Room for the look's box at full size, width x height bytes.
EMSCRIPTEN_KEEPALIVE uint8_t* qb_picture_area(Web_receiver* w)
{
    return w->picture.data();
}

// The look's own pixels, made from the picture: the box shrunk by its
// scale, rows packed (width / scale x height / scale bytes), valid until
// the next look.
EMSCRIPTEN_KEEPALIVE uint8_t const* qb_look_pixels(Web_receiver* w)
{
    auto const& r = w->look.region;
    qrbeam::receiver::Search_region const local{0, 0, r.width, r.height, r.scale};
    w->look_view = qrbeam::receiver::region_pixels({w->picture.data(), r.width, r.height, r.width},
                                                   local, w->look_buffer);
    return w->look_view.pixels;
}

// What the look read: the payload (size 0 when none; it went through
// qb_accept already) and the code's outer corners (x, y clockwise from its
// top left as it reads, in the look's own pixels; null when none was told).
// Returns 1 when the analysis wants another look (at qb_look, the picture
// area made to fit it); 0 when the frame is done, its report gone to blend
// recovery (or waiting for qb_take_observation). The corners are written
// back in the frame's pixels.
EMSCRIPTEN_KEEPALIVE int qb_take_look(Web_receiver* w, uint8_t const* payload, size_t payload_size,
                                      double* corners)
{
    using namespace qrbeam::receiver;
    Look_result read;
    if (payload_size > 0) {
        read.payloads.emplace_back(payload, payload + payload_size);
        if (corners) {
            Symbol_geometry g;
            for (int i = 0; i < 4; ++i)
                g.corners[i] = {corners[2 * i], corners[2 * i + 1]};
            read.where.push_back(g);
        }
    }
    auto const& r = w->look.region;
    Picture_part const picture{{w->picture.data(), r.width, r.height, r.width}, r.x, r.y};
    std::optional<Look> next = w->analyser.take(w->frame, w->look, std::move(read), picture);
    if (corners && w->frame.read_at_known) {
        for (int i = 0; i < 4; ++i) {
            corners[2 * i] = w->frame.read_at[i].x;
            corners[2 * i + 1] = w->frame.read_at[i].y;
        }
    }
    if (next) {
        publish_look(*w, *next);
        return 1;
    }
    end_frame(*w);
    return 0;
}

// From now on blend recovery runs elsewhere: each frame analysed waits for
// qb_take_observation, and what recovery settles comes back through
// qb_settle.
EMSCRIPTEN_KEEPALIVE void qb_recover_elsewhere(Web_receiver* w)
{
    w->recovery_elsewhere = true;
}

// The frame last analysed, as bytes for qb_recovery_add
// at qb_observation_data until the next call; without its samples when
// asked (recovery is behind: the frame then serves only as a neighbour).
// Returns their size; 0 when no frame waits.
EMSCRIPTEN_KEEPALIVE double qb_take_observation(Web_receiver* w, int with_samples)
{
    w->observation_bytes.clear();
    if (!w->observation) {
        return 0;
    }
    if (!with_samples) {
        w->observation->samples = {};
    }
    qrbeam::receiver::append_observation(w->observation_bytes, *w->observation);
    w->observation.reset();
    return double(w->observation_bytes.size());
}

EMSCRIPTEN_KEEPALIVE uint8_t const* qb_observation_data(Web_receiver* w)
{
    return w->observation_bytes.data();
}

// Frames recovery settled elsewhere (qb_recovery_add's bytes): their
// reports go to the capture report, what was read from a mix to the queue
// qb_take_recovered empties. Returns 0, having taken what it could read,
// when the bytes are not whole frames; 1 otherwise.
EMSCRIPTEN_KEEPALIVE int qb_settle(Web_receiver* w, uint8_t const* bytes, size_t size)
{
    bool const whole = qrbeam::receiver::read_observations(bytes, size, w->settled);
    deliver_settled(*w);
    return whole ? 1 : 0;
}

// Blend recovery for frames another instance of the core reports; release
// it with qb_recovery_delete.
EMSCRIPTEN_KEEPALIVE Web_recovery* qb_recovery_new()
{
    return new Web_recovery();
}

EMSCRIPTEN_KEEPALIVE void qb_recovery_delete(Web_recovery* r)
{
    delete r;
}

// Takes frames as qb_take_observation gives them; leaves the frames this
// settles as bytes for qb_settle at qb_recovery_output until the next call
// and returns their size (0: none settled yet), or -1, having taken
// nothing, when the bytes are not whole frames.
EMSCRIPTEN_KEEPALIVE double qb_recovery_add(Web_recovery* r, uint8_t const* bytes, size_t size)
{
    std::vector<qrbeam::receiver::Camera_observation> frames;
    if (!qrbeam::receiver::read_observations(bytes, size, frames)) {
        return -1;
    }
    for (auto& o : frames) {
        r->recovery.add(std::move(o), r->settled);
    }
    return settled_bytes(*r);
}

// Settles every frame still held (the camera stopped), as qb_recovery_add.
EMSCRIPTEN_KEEPALIVE double qb_recovery_flush(Web_recovery* r)
{
    r->recovery.flush(r->settled);
    return settled_bytes(*r);
}

EMSCRIPTEN_KEEPALIVE uint8_t const* qb_recovery_output(Web_recovery* r)
{
    return r->output.data();
}

// Ends blend recovery's wait for later frames (the camera stopped): every
// frame held is settled now.
EMSCRIPTEN_KEEPALIVE void qb_flush_recovery(Web_receiver* w)
{
    w->recovery.flush(w->settled);
    deliver_settled(*w);
}

// The next payload read out of a mixed frame, for the worker to accept like
// any frame it read: its size, its bytes at qb_recovered_data until the next
// call; -1 when none waits.
EMSCRIPTEN_KEEPALIVE double qb_take_recovered(Web_receiver* w)
{
    if (w->recovered.empty()) {
        return -1;
    }
    w->recovered_out = std::move(w->recovered.front());
    w->recovered.pop_front();
    return double(w->recovered_out.size());
}

EMSCRIPTEN_KEEPALIVE uint8_t const* qb_recovered_data(Web_receiver* w)
{
    return w->recovered_out.data();
}

// The camera's own frame rate, which the page counts: the worker skips
// camera frames while it is busy, so the reports' times undercount it.
EMSCRIPTEN_KEEPALIVE void qb_set_camera_fps(Web_receiver* w, double fps)
{
    w->camera_fps = fps;
}

// Everything the page shows on each camera frame, as JSON: {"transfers":[{id,
// header, hash, name, bytes, total, seen, needed, decoding, complete}...], "refused_total":
// refusals so far (qb_refused_json lists them), "counters":{new, duplicate,
// malformed, rejected, recovered (camera frames read from a mix)}, "reason":
// last refusal, "capture": the capture report's lines of figures, "advice":
// {kind, module_px, share, frame_bytes, sender_fps, camera_fps} for the page to
// word, null before any frame, "sender_fps": the frames the sender shows per
// second, "new_fps": the new data frames this camera reads per second while
// the sender shows data frames (the sender's rate times the share read),
// both 0 while unknown}. Valid until the next call.
EMSCRIPTEN_KEEPALIVE char const* qb_status_json(Web_receiver* w)
{
    std::string& j = w->json;
    j = "{\"transfers\":[";
    bool first = true;
    for (auto const& t : w->receiver.transfers()) {
        j += first ? "{" : ",{";
        first = false;
        j += "\"id\":" + std::to_string(t.transfer_id);
        j += ",\"header\":" + std::string(t.header_known ? "true" : "false");
        j += ",\"hash\":" + std::string(t.hash_known ? "true" : "false");
        j += ",\"name\":";
        append_json_string(
            j, qrbeam::receiver::make_safe_file_name(t.name, fallback_name(t.transfer_id)));
        j += ",\"bytes\":" + std::to_string(t.file_bytes);
        j += ",\"total\":" + std::to_string(t.frames_total);
        j += ",\"seen\":" + std::to_string(t.frames_seen);
        j += ",\"needed\":" + std::to_string(t.frames_needed);
        j += ",\"decoding\":" + std::to_string(t.blocks_decoding);
        j += ",\"complete\":" + std::string(t.complete ? "true" : "false") + "}";
    }
    j += "],\"refused_total\":" + std::to_string(w->refused_total);
    auto c = w->receiver.counters();
    j += ",\"counters\":{\"new\":" + std::to_string(c.new_frames) +
         ",\"duplicate\":" + std::to_string(c.duplicates) +
         ",\"malformed\":" + std::to_string(c.malformed) +
         ",\"rejected\":" + std::to_string(c.rejected) +
         ",\"recovered\":" + std::to_string(w->recovered_frames) + "},\"reason\":";
    append_json_string(j, w->receiver.last_reason());
    j += ",\"capture\":[";
    first = true;
    if (w->frames_reported == 0) {
        j += "],\"advice\":null,\"sender_fps\":0,\"new_fps\":0}";
        return j.c_str();
    }
    auto const summary = w->capture.summary(w->camera_fps);
    for (auto const& line : format_capture_report(summary)) {
        j += first ? "" : ",";
        first = false;
        append_json_string(j, line);
    }
    j += "],\"advice\":";
    append_advice_json(j, summary.advice);
    char rates[96];
    std::snprintf(rates, sizeof rates, ",\"sender_fps\":%.3f,\"new_fps\":%.3f}", summary.sender_fps,
                  summary.gained_fps);
    j += rates;
    return j.c_str();
}

// The files refused for their size, the latest 64 at most, oldest first, as
// JSON: [{id, name (safe), bytes}]. Valid until the next call.
EMSCRIPTEN_KEEPALIVE char const* qb_refused_json(Web_receiver* w)
{
    std::string& j = w->refused_json;
    j = "[";
    for (auto const& r : w->refused) {
        j += j.size() == 1 ? "{" : ",{";
        j += "\"id\":" + std::to_string(r.transfer_id) + ",\"name\":";
        append_json_string(j, r.name);
        j += ",\"bytes\":" + std::to_string(r.file_bytes) + "}";
    }
    j += "]";
    return j.c_str();
}

// Rebuilds a complete transfer into the output buffer (qb_output_data/size)
// and forgets the transfer; 1 on success, after which its frames count as
// duplicates, 0 with qb_error() set otherwise (the transfer starts over).
EMSCRIPTEN_KEEPALIVE int qb_rebuild(Web_receiver* w, uint32_t transfer_id)
{
    uint64_t expected_bytes = 0;
    for (auto const& t : w->receiver.transfers())
        if (t.transfer_id == transfer_id)
            expected_bytes = t.file_bytes;
    bool ok = fill_output(w, expected_bytes, [&](auto const& sink) {
        return w->receiver.rebuild(transfer_id, sink, &w->error);
    });
    w->receiver.forget(transfer_id);
    if (ok) {
        w->finished.insert(transfer_id);
    }
    return ok ? 1 : 0;
}

// Decompresses one zstd frame that must give expected_bytes into the
// output buffer, with the limits a compressed transfer gets: 1 on success,
// 0 with qb_error() set otherwise. The page's tests reach the decompressor
// through it with streams no sender would make.
EMSCRIPTEN_KEEPALIVE int qb_inflate(Web_receiver* w, uint8_t const* bytes, size_t size,
                                    double expected_bytes)
{
    bool ok = fill_output(w, uint64_t(expected_bytes), [&](auto const& sink) {
        return qrbeam::receiver::inflate_zstd(bytes, size, uint64_t(expected_bytes), sink,
                                              &w->error);
    });
    return ok ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE uint8_t const* qb_output_data(Web_receiver* w)
{
    return w->output.data();
}

EMSCRIPTEN_KEEPALIVE double qb_output_size(Web_receiver* w)
{
    return double(w->output.size());
}

// Frees the last rebuilt file once the page has copied it.
EMSCRIPTEN_KEEPALIVE void qb_output_release(Web_receiver* w)
{
    std::vector<uint8_t>().swap(w->output);
}

EMSCRIPTEN_KEEPALIVE char const* qb_error(Web_receiver* w)
{
    return w->error.c_str();
}

} // extern "C"
