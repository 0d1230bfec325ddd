// SPDX-License-Identifier: MIT
// The bytes of one QR frame: header frames (what the file is and how it is
// coded) and data frames (one coded shard each), as docs/frame-format.md
// lays them out. Every frame starts with a version/kind byte and the
// transfer id and ends with a CRC-32C over the rest.
//
// A file may travel as one zstd frame of its bytes: the header then gives
// both sizes, and the layout counts the compressed stream. While the sender
// is still compressing, its header frames say so and carry no layout.
//
// Header frames also carry coded data: whole slices of coded points
// (code_layout.h), numbered along the first block's cycle, so that a small
// file arrives with the header frames alone.
//
// Data frame payloads and header slices are whitened (XORed with a keystream derived from the
// transfer id and frame index) so that no file content, all zeros say, shows
// up as a regular pattern in the QR code. Parsing undoes it.
//
// Pure functions over byte buffers: no files, no threads, no globals.
#pragma once

#include "format/code_layout.h"
#include "format/sha256.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qrbeam::format {

constexpr uint8_t format_version = 3;

enum class Frame_kind : uint8_t
{
    header = 1,
    data = 2,
};

// Header frame bytes before the name, and after it (the CRC).
constexpr uint32_t header_fixed_bytes = 70;
constexpr uint32_t crc_bytes = 4;
// Before a header frame's slices: the number of the first.
constexpr uint32_t slice_number_bytes = 4;
constexpr uint32_t max_name_bytes = 255;
// Most bytes one byte of a zstd stream can stand for: a 4-byte RLE block
// gives at most 128 KiB. A header that claims more is refused.
constexpr uint64_t max_zstd_ratio = 32768;

struct Header
{
    uint32_t transfer_id = 0;
    Code_layout layout;          // of the coded stream: the file, or its zstd frame
    bool hash_known = false;     // sha256 is set; while false it is all zeros
    Sha256_digest sha256{};      // of the file's own bytes, before any compression
    bool zstd = false;           // the coded stream is one zstd frame of the file
    bool layout_pending = false; // the sender is still compressing: layout all zero
    uint64_t original_bytes = 0; // the file's size when zstd or layout_pending
    std::string name;            // last path component, bytes as given, possibly truncated
    uint32_t first_slice = 0;    // number of the first slice in slices (below)
    std::vector<uint8_t> slices; // un-whitened whole slices first_slice, first_slice + 1, ...

    // The file's own size, what a receiver writes.
    uint64_t file_bytes() const
    {
        return zstd || layout_pending ? original_bytes : layout.file_bytes;
    }
};

struct Data_frame
{
    uint32_t transfer_id = 0;
    uint32_t index = 0;           // block * 65536 + point (Block_map::frame_index)
    std::vector<uint8_t> payload; // un-whitened coded shard
};

struct Frame
{
    Frame_kind kind = Frame_kind::header;
    Header header;   // set for header frames
    Data_frame data; // set for data frames
};

// Name bytes a header frame of a layout with this frame size can carry.
size_t name_room(uint32_t frame_bytes);

// One slice of a coded point: its place in the first block's cycle
// (Block_map::cycle_point), its column group and its bytes.
struct Slice
{
    uint64_t place = 0;
    uint32_t group = 0;
    uint8_t const* bytes = nullptr;
    uint32_t size = 0;
};

// Slice number s stands for place s / G and group s % G, with G the live
// groups of the layout (live_slice_groups).
Slice slice_of(Code_layout const& layout, uint32_t number);

// Bytes of slices a header frame can carry beside its header and name;
// 0 when not even a slice number fits.
size_t slice_room(Code_layout const& layout, size_t name_bytes);

// The slices a parsed header carries, pointing into header.slices.
std::vector<Slice> header_slices(Header const& header);

// The longest prefix of name of at most max_bytes bytes that does not end in
// the middle of a UTF-8 sequence.
std::string truncate_name(std::string const& name, size_t max_bytes);

// Header frame bytes; the name is truncated to what the frame size holds.
std::vector<uint8_t> build_header_frame(Header const& header);

// Writes a data frame of payload_bytes of payload into out (resized).
void build_data_frame(uint32_t transfer_id, uint32_t index, uint8_t const* payload,
                      size_t payload_bytes, std::vector<uint8_t>& out);

// Parses and checks one frame: length, CRC, version, kind, and for a header
// the consistency of its layout. nullopt with a one-line reason otherwise.
std::optional<Frame> parse_frame(uint8_t const* bytes, size_t size, std::string* why = nullptr);

// The transfer id field of a frame of either kind, read without any check;
// empty when the bytes are too short to hold one.
std::optional<uint32_t> peek_transfer_id(uint8_t const* bytes, size_t size);

// Whether the frame's last four bytes are the CRC-32C of the rest; false for
// bytes too short to hold a transfer id and a CRC.
bool frame_crc_holds(uint8_t const* bytes, size_t size);

// CRC-32C (Castagnoli), the usual one: 0xE3069283 for "123456789".
uint32_t crc32c(uint8_t const* bytes, size_t size);

// XORs bytes with the keystream of (transfer id, frame index).
void whiten(uint32_t transfer_id, uint32_t index, uint8_t* bytes, size_t size);

} // namespace qrbeam::format
