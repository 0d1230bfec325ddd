// SPDX-License-Identifier: MIT
// Qr_frame_producer: the exported face of the library, a Frame_source (frame
// bytes, coded on its worker thread) and a Qr_renderer (bytes to image).
// Errors are printed here, once, as one line on standard error, at the pull
// that finds them; from then on every pull reports the end of the file.
// Nothing may throw out of these calls.
//
// The library remembers, for the life of the process, how far each transfer
// has gone along its points (passes of a file of many blocks, places of a
// one-block file's cycle): the sender makes a new producer for a file on
// every pass of a looping run, and each pass shows points that the passes
// before it did not. It also remembers how each file was coded (raw or its
// zstd stream), so that a later pass keeps the transfer the first announced.
#include "framegen/qr_frame_producer.h"

#include "format/qr_render.h"
#include "framegen/frame_source.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

using qrbeam::format::Qr_level;
using qrbeam::format::Qr_renderer;
using qrbeam::framegen::Frame_source;
using qrbeam::framegen::Pull_result;

// The level every frame uses; see docs/frame-format.md for the measurement.
static constexpr Qr_level frame_qr_level = Qr_level::low;

// What the library remembers of the files it sent; any thread.
static std::mutex memory_lock;
static std::unordered_map<uint32_t, uint64_t> passes_started; // by transfer id
static std::unordered_map<uint32_t, uint64_t> places_taken;   // by transfer id
static std::unordered_map<uint32_t, uint64_t> codings;        // zstd bytes or 0, by raw id

static uint64_t take_pass(uint32_t transfer_id)
{
    std::lock_guard<std::mutex> hold(memory_lock);
    return passes_started[transfer_id]++;
}

static uint64_t take_places(uint32_t transfer_id, uint64_t count)
{
    std::lock_guard<std::mutex> hold(memory_lock);
    uint64_t& taken = places_taken[transfer_id];
    return std::exchange(taken, taken + count);
}

static std::optional<uint64_t> recall_coding(uint32_t raw_id)
{
    std::lock_guard<std::mutex> hold(memory_lock);
    auto it = codings.find(raw_id);
    return it == codings.end() ? std::nullopt : std::optional<uint64_t>(it->second);
}

static void remember_coding(uint32_t raw_id, uint64_t zstd_bytes)
{
    std::lock_guard<std::mutex> hold(memory_lock);
    codings.emplace(raw_id, zstd_bytes);
}

static qrbeam::framegen::Source_options source_options()
{
    qrbeam::framegen::Source_options options;
    options.pass_of = take_pass;
    options.take_places = take_places;
    options.recall_coding = recall_coding;
    options.remember_coding = remember_coding;
    return options;
}

struct Qr_frame_producer::Impl
{
    Frame_source source{source_options()};
    Qr_renderer renderer;
    std::string error;          // set before the first pull: reported by it
    bool ended = false;         // the file has ended; every pull returns 1
    std::vector<uint8_t> bytes; // frame bytes of the current pull
    std::vector<uint8_t> image; // the image handed out, valid until the next call
    int side = 0;               // its side in pixels
};

Qr_frame_producer::Qr_frame_producer() : impl(new Impl) {}

Qr_frame_producer::~Qr_frame_producer()
{
    delete impl;
}

void Qr_frame_producer::set_external_file_info(char const* name, char const* dir, int capacity,
                                               double error_fraction, int max_side)
{
    try {
        impl->source.open(name ? name : "", dir ? dir : "", capacity, error_fraction);
        if (impl->source.has_failed())
            return; // the source keeps its reason for the first pull
        if (!impl->renderer.configure(impl->source.layout().frame_bytes, frame_qr_level)) {
            impl->error = "cannot send '" + impl->source.path() + "': no QR version holds " +
                          std::to_string(impl->source.layout().frame_bytes) + " bytes";
        } else if (impl->renderer.side_px() > max_side) {
            impl->error = "cannot send '" + impl->source.path() + "': frames of " +
                          std::to_string(impl->renderer.side_px()) + " px exceed " +
                          std::to_string(max_side) + " px";
        }
    } catch (std::exception const& e) {
        impl->error = std::string("cannot send '") + (name ? name : "") + "': " + e.what();
    }
}

int Qr_frame_producer::produce_next_qr_grayscale_image_to_mem(char** pixels, int* side)
{
    try {
        if (!impl->ended) {
            std::string error = impl->error;
            Pull_result r = Pull_result::error;
            if (error.empty())
                r = impl->source.next(impl->bytes, &error);
            if (r == Pull_result::frame &&
                impl->renderer.render(impl->bytes.data(), impl->bytes.size(), impl->image)) {
                impl->side = impl->renderer.side_px();
            } else {
                if (r == Pull_result::frame)
                    error = "cannot send '" + impl->source.path() + "': QR encoding failed";
                if (r != Pull_result::end)
                    std::fprintf(stderr, "%s\n", error.c_str());
                impl->ended = true;
            }
        }
    } catch (std::exception const& e) {
        std::fprintf(stderr, "cannot send '%s': %s\n", impl->source.path().c_str(), e.what());
        impl->ended = true;
    }
    if (impl->image.empty())
        impl->image.assign(1, 255);
    *pixels = reinterpret_cast<char*>(impl->image.data());
    *side = impl->side;
    return impl->ended ? 1 : 0;
}

void Qr_frame_producer::tell_no_more_generating_header()
{
    impl->source.end_header_phase();
}

int Qr_frame_producer::tell_how_much_frames_will_be_generated()
{
    return impl->source.data_phase_frames();
}
