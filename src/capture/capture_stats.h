// SPDX-License-Identifier: MIT
// What limits a capture, told to the user: the camera's frame rate, the rate
// at which the sender shows frames, the new data frames read per second, how
// many camera pixels a module gets, and how many camera frames were lost to
// mixing two sender frames or to a symbol too small to read; with one piece of
// advice, as a kind and its figures: each front end words it in its own way
// (qrbeam-recv in recv_progress.cpp, the page in view.js). Also, per transfer,
// the distinct data frames received of those coded in a pass, and from how
// many passes (a looping sender's later passes bring fresh parity frames, so
// the frames received can outnumber a pass's).
//
// It learns from a report per camera frame (what the decoders found) and
// from every payload. Reports may come in any order; they are put back in
// camera order in a small buffer. The sender's rate is counted from the frame
// numbers of the data frames read: the sender shows them in order, so two
// frames read a moment apart tell how many it showed between them, however
// many the camera missed or mixed. Changes between pictures could not: a
// camera sees at most one per frame, and none across a frame not read.
//
// Plain C++ without threads or files: the web page can show the same lines.
#pragma once

#include "format/code_layout.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace qrbeam::receiver {

enum class Frame_outcome
{
    read,       // a decoder read the symbol
    recovered,  // read only by separating two mixed sender frames
    mixed,      // a symbol is there, too sharp to blame, with mid-gray modules: two frames mixed
    blurred,    // a symbol is there, its lone modules dimmed or its modules uneven: blur, noise
    too_small,  // a symbol is there, with fewer pixels per module than decoders need
    unreadable, // a symbol is there and none of the above explains the failure
    no_code,    // no symbol found
};

// One camera frame, as the decoders saw it.
struct Frame_report
{
    uint64_t sequence = 0; // camera frame number, 0 first, per run of the receiver
    double time_s = -1;    // presentation time; -1 when unknown
    Frame_outcome outcome = Frame_outcome::no_code;
    double module_px = 0;           // camera pixels per module; 0 when unknown
    int modules = 0;                // the symbol's side in modules; 0 when unknown
    std::vector<uint64_t> contents; // a hash of each payload read from it
    // Of a frame not read with a symbol in view (module_texture.h): the
    // contrast of lone modules (1 sharp) and the spread of levels inside
    // modules (0 even); 1 and 0 when not measured.
    double lone_contrast = 1;
    double spread = 0;
};

// Pixels per module below which decoders fail (measured: 3 to 3.5).
constexpr double min_module_px = 3.5;
// Pixels per module from which unmixed frames decode all but always.
constexpr double good_module_px = 4.0;
// A lone module's contrast (module_texture.h) below which a picture is
// blurred: decoders read few such frames.
constexpr double soft_lone_contrast = 0.72;

// What the advice asks of the user. A new kind needs its name in
// advice_kind_name and its words in each front end.
enum class Advice_kind
{
    no_code,         // no symbol seen: aim the camera at the sender
    too_small,       // most symbols too small: closer, or a smaller frame_bytes
    some_too_small,  // share of the symbols too small: closer
    sender_too_fast, // the sender outruns the camera: send at sender_fps
    mostly_mixed,    // most frames mixed past recovery: send slower, at sender_fps
    blurred,         // a share of the symbols blurred or noisy: closer, or larger modules
                     // (frame_bytes; 0 where modules are large: steady, in focus)
    frames_lost,     // lost to neither rate nor size: steady, no glare, fill the picture
    send_more,       // nearly all read: frame_bytes and/or sender_fps (0: keep as is)
    settings_suit,   // nothing to change; camera_fps set when a faster camera would help
};

// The advice's kind and the figures its words need; a figure a kind does not
// use stays 0.
struct Capture_advice
{
    Advice_kind kind = Advice_kind::no_code;
    double module_px = 0; // too_small, blurred: pixels per module seen; 0 when unknown
    double share = 0;     // some_too_small, blurred: share of the symbols so, 0 to 1
    int frame_bytes = 0;  // too_small, blurred, send_more: the capacity (-q) to send at; 0: none
    int sender_fps = 0;   // sender_too_fast, mostly_mixed, send_more: the rate (-s) to send at
    int camera_fps = 0;   // settings_suit: a camera rate, with -s as high, that would bring more
};

// The kind's name as the page's status carries it ("no_code", "too_small" ...).
char const* advice_kind_name(Advice_kind kind);

struct Capture_summary
{
    uint64_t frames = 0;      // camera frames reported
    uint64_t with_symbol = 0; // frames where a symbol was in view
    uint64_t read = 0, recovered = 0, mixed = 0, blurred = 0, too_small = 0, unreadable = 0;
    double camera_fps = 0;    // from the frames' times, or as the caller knows it; 0 when unknown
    double analysed_fps = 0;  // frames reported per second (the camera's rate on the desktop)
    double sender_fps = 0;    // frames the sender shows per second, header copies included;
                              // 0 when unknown
    double gained_fps = 0;    // new data frames read per second over the same time; 0 when unknown
    uint32_t frame_bytes = 0; // the sender's capacity (-q), from the frames read; 0 when unknown
    double module_px = 0;     // median over the frames where it is known; 0 when unknown
    int modules = 0;          // the symbol's side in modules, as last seen; 0 when unknown
    // The fewest pixels per module that keep lone modules at
    // soft_lone_contrast through the blur the frames not read show (a
    // camera's blur is as many pixels whatever the module's size); median
    // over those frames; 0 when unknown.
    double sharp_module_px = 0;
    Capture_advice advice; // what to change, if anything
};

struct Transfer_count
{
    uint32_t transfer_id = 0;
    uint64_t distinct = 0;     // distinct data frames received
    uint64_t coded = 0;        // data frames coded per pass, when header_known
    bool header_known = false; // a header of the transfer was read
    uint64_t passes = 0;       // the sender's passes the data frames came from (a looping
                               // sender shows fresh parity in each), when header_known
};

// Hash of a payload as Frame_report::contents holds it.
uint64_t content_hash(uint8_t const* bytes, std::size_t size);

class Capture_stats {
  public:
    void add_report(Frame_report report);
    // Every payload read that the receiver core took (new or a duplicate,
    // not refused), recovered ones included; counted per transfer. A header
    // sent while its sender still compresses names no transfer yet.
    void add_payload(uint8_t const* bytes, std::size_t size);

    // Takes in every buffered report (call before summary() at the end).
    void flush();
    // camera_fps: the camera's own rate where not every camera frame is
    // reported (the web page skips frames while its decoder is busy); 0 to
    // take it from the reports' times.
    Capture_summary summary(double camera_fps = 0) const;
    std::vector<Transfer_count> transfer_counts() const; // in order of first sight

  private:
    void count(Frame_report const& r); // into the totals only
    void take(Frame_report const& r);  // counted, and the sender followed through it
    void follow_sender(uint32_t transfer_id, uint32_t index, bool fresh, double time_s);

    // Reports put back in camera order.
    std::map<uint64_t, Frame_report> waiting;
    uint64_t next_sequence = 0;

    Capture_summary totals;
    std::vector<double> module_px_seen; // one per frame that told it, bounded
    std::vector<double> sharp_px_seen;  // sharp_module_px of each frame not read, bounded
    double first_time_s = -1, last_time_s = -1;
    uint64_t timed_frames = 0;

    // The data frames behind recent payload hashes, to learn a report's frame
    // numbers (a report comes after its payloads, within the reorder buffer).
    struct Data_frame_seen
    {
        uint32_t transfer_id = 0;
        uint32_t index = 0;
        bool fresh = false; // first received, and not yet counted as gained
    };
    std::unordered_map<uint64_t, Data_frame_seen> frame_of_hash;
    std::deque<uint64_t> hash_order; // oldest first, to bound frame_of_hash

    // The sender followed: the last data frame read, and over the pairs of
    // frames read that fit one steady sender, the data frames it showed, the
    // time they took and the new ones read.
    bool following = false;
    uint32_t last_transfer_id = 0, last_index = 0;
    double last_index_time_s = 0;
    double index_since_s = 0; // when the last frame number was first read
    double shown_frames = 0, shown_span_s = 0;
    uint64_t gained = 0;

    std::vector<Transfer_count> counts;
    std::set<std::pair<uint32_t, uint32_t>> seen;    // (transfer id, frame index)
    std::map<uint32_t, format::Code_layout> layouts; // per transfer id, from its header
};

// The advice: the change most likely to bring more file data per second, or
// that the settings suit (summary() fills Capture_summary::advice).
Capture_advice capture_advice(Capture_summary const& s);

// The report's figures for the user, two lines without a trailing newline:
// camera and sender rates, the new data frames read per second and the pixels
// per module; the shares of the frames showing a symbol. The advice is each
// front end's to word.
std::vector<std::string> format_capture_report(Capture_summary const& s);
std::string format_transfer_count(Transfer_count const& c, std::string const& name);

} // namespace qrbeam::receiver
