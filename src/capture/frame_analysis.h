// SPDX-License-Identifier: MIT
// One camera frame looked at for its code, the same in qrbeam-recv and the
// web page: where to look (a box around the place the symbol was last read,
// or the whole picture), what was read (each payload's hash, the symbol's
// geometry), and what a frame not read shows (a symbol there but mixed, too
// small or unreadable, or none), with the module samples of a symbol there
// but not read, for blend recovery.
//
// The QR decoder is the platform's: zxing-cpp and ZBar on the desktop, a
// WebAssembly reader in the page that answers later. So a frame is analysed
// as a dialogue: the analyser names a look, the caller reads its pixels with
// its decoder and hands back what was read, and the analyser names the next
// look or ends. analyse_frame runs the dialogue with a decoder that answers
// at once.
//
// A failed decode tells nothing of where the symbol was, so the place comes
// from the frames that were read (or, until one is, from the symbol's finder
// patterns, found without a decoder): the sender shows every frame of a file
// at one place, and a camera moves little from one frame to the next. The
// place keeps the decoder's work small: once it is known, a frame is read in
// a box around it (search_region.h), and the whole picture only twice a
// second of frame time, or in the same frame when no symbol is at the place,
// so a code that moved far, or a new one, is read in the frame it appears.
//
// An analyser may be shared by several threads (qrbeam-recv's decoder
// threads): its state sits under a lock of its own. It decodes nothing and
// keeps no picture.
#pragma once

#include "capture/capture_stats.h"
#include "capture/module_grid.h"
#include "capture/search_region.h"
#include "capture/symbol_check.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace qrbeam::receiver {

// The whole picture is read this often even when the symbol's place is
// known: every whole_look_period_s of frame time, or, for frames without a
// time, every whole_look_frames-th frame.
constexpr double whole_look_period_s = 0.5;
constexpr uint64_t whole_look_frames = 15;

// How a frame was searched for its code.
enum class Frame_search
{
    whole,             // the whole picture: no place known, or its turn came
    region,            // only the box around the place last read
    region_then_whole, // the box, then (no symbol at the place) the whole picture
};

// What the caller is to read next: a part of the picture, at a scale.
struct Look
{
    Search_region region; // picture pixels; the whole picture at scale 1 when whole
    bool whole = false;   // the whole picture, for a code anywhere at any size
    bool second = false;  // a second, dearer read of the box (the decoder's other engine)
    double module_px = 0; // the known symbol's modules in the look's own pixels; 0: unknown
};

// What a look read: the payloads and, where the decoder tells, each one's
// outer corners clockwise from its top left as it reads, in the look's own
// pixels (modules 0); `where` may be empty or shorter than `payloads`.
struct Look_result
{
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<Symbol_geometry> where;
};

// Part of a camera picture at its own scale: `view`'s pixel (0, 0) is the
// picture's (x, y).
struct Picture_part
{
    Gray_view view;
    int x = 0, y = 0;
};

struct Frame_analysis
{
    Frame_report report;
    Frame_search search = Frame_search::whole;
    std::vector<std::vector<uint8_t>> payloads;
    Symbol_geometry geometry;   // where the symbol lies (picture pixels); modules 0 when unknown
    Module_samples samples;     // set (modules > 0) for a symbol there but not read
    Point_f read_at[4];         // the decoder's corners of the code read (picture pixels)
    bool read_at_known = false; // read_at holds them

    // --- the analyser's own, between the looks of one frame
    int width = 0, height = 0;             // the picture's
    std::optional<Symbol_geometry> known;  // the place recalled for this frame
    std::optional<Unread_verdict> verdict; // a symbol there, not read by the first look
    Module_map grid;                       // fitted at `known` (picture pixels), with verdict
};

class Frame_analyser {
  public:
    // has_second_engine: the caller's decoder has a dearer second read for
    // a box whose symbol the first could not read (ZBar after zxing-cpp).
    explicit Frame_analyser(bool has_second_engine) : second_engine(has_second_engine) {}

    // Begins `a` for camera frame `sequence` at `time_s` (-1: unknown), a
    // picture of width x height: returns the first look.
    Look begin(Frame_analysis& a, uint64_t sequence, double time_s, int width, int height);

    // What `look` read, and `picture`, a part of the picture holding at least
    // the look's box at the picture's own scale (or the whole picture): the
    // next look, or none when `a` is done.
    std::optional<Look> take(Frame_analysis& a, Look const& look, Look_result read,
                             Picture_part const& picture);

  private:
    std::optional<Symbol_geometry> recall(uint64_t sequence) const;
    void remember(Symbol_geometry const& g, uint64_t sequence);
    bool take_whole_look(uint64_t sequence, double time_s);
    Module_map grid_at(Picture_part const& picture, Symbol_geometry const& known,
                       uint64_t sequence);
    void note_read(Frame_analysis& a, std::vector<Symbol_geometry> const& where,
                   Picture_part const& picture);
    void note_unread(Frame_analysis& a);

    bool const second_engine;
    mutable std::mutex lock;
    // --- under lock
    std::optional<Symbol_geometry> geometry; // the latest by sequence
    uint64_t geometry_sequence = 0;          // the camera frame it was read in
    double whole_look_s = -1;                // frame time of the last whole look; -1: none
    // The last grid fitted well to a symbol's patterns (picture pixels), the
    // place it was fitted from and in which frame: used again while the
    // symbol stays there, since fitting is most of an unread frame's time.
    std::optional<Module_map> fitted;
    Symbol_geometry fitted_from;
    uint64_t fitted_sequence = 0;
};

// Reads `pixels` (the look's own) with the caller's decoder.
using Look_reader = std::function<Look_result(Gray_view const& pixels, Look const& look)>;

// Analyses camera frame `sequence` (`image`, at `time_s`) with `analyser`,
// reading each look at once with `read`. Any thread.
Frame_analysis analyse_frame(Frame_analyser& analyser, Look_reader const& read,
                             Gray_view const& image, uint64_t sequence, double time_s);

} // namespace qrbeam::receiver
