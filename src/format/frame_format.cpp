// SPDX-License-Identifier: MIT
// Building and parsing frame bytes. Integers are little-endian. Parsing
// trusts nothing: the length is checked before every read, the CRC before
// any field is believed, and a header's layout must be self-consistent.
#include "format/frame_format.h"

#include <algorithm>

namespace qrbeam::format {

namespace {

// Only the low 16 bits are kept. The fields of a valid layout that are stored this way fit: frame
// size at most 2953, k at most 32768, m at most 65536 - 1 = 65535.
void put_u16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

void put_u64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t get_u16(uint8_t const* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

uint32_t get_u32(uint8_t const* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t get_u64(uint8_t const* p)
{
    return uint64_t(get_u32(p)) | uint64_t(get_u32(p + 4)) << 32;
}

// Version in the high four bits, kind in the low four; parse_frame takes them apart with >> 4 and
// & 0x0F.
uint8_t kind_byte(Frame_kind kind)
{
    return uint8_t(format_version << 4 | uint8_t(kind));
}

// Header field offsets.
enum : uint32_t
{
    // Each offset is the one before plus the width of its field, for example 15 + 32 digest bytes
    // = 47. These are wire positions: moving one changes the format for builder and parser alike.
    at_kind = 0,
    at_transfer_id = 1,
    at_code = 5,
    at_flags = 6,
    at_file_bytes = 7,
    at_sha256 = 15,
    at_frame_bytes = 47,
    at_block_data = 49,
    at_block_parity = 51,
    at_blocks = 53,
    at_coded_frames = 57,
    at_original_bytes = 61,
    at_name_length = 69,
    at_name = 70,
};
static_assert(at_name == header_fixed_bytes, "header layout");

constexpr uint8_t flag_hash_known = 1;
constexpr uint8_t flag_zstd = 2;
constexpr uint8_t flag_layout_pending = 4;
// parse_header refuses a header with any bit outside this mask, so a new flag has to be added here
// too.
constexpr uint8_t known_flags = flag_hash_known | flag_zstd | flag_layout_pending;
// 1 + 4 + 4 bytes; with the four CRC bytes at the end this makes the 13 of data_overhead_bytes.
constexpr uint32_t data_header_bytes = 9; // kind, transfer id, index

bool fail(std::string* why, char const* text)
{
    if (why)
        *why = text;
    return false;
}

// Keystream index of a header frame's slices: apart from any data frame's.
uint32_t slice_whitening_index(uint32_t first_slice)
{
    // Slice number 0 gives 0xFFFFFFFF, 1 gives 0xFFFFFFFE: slices count down from the top of the
    // index range, data frames up from 0.
    return ~first_slice;
}

// The slices that size bytes from bytes hold, from number first on, each
// whole; false when they end inside one or the layout carries none.
bool split_slices(Code_layout const& layout, uint32_t first, uint8_t const* bytes, size_t size,
                  std::vector<Slice>* out)
{
    if (live_slice_groups(layout) == 0)
        return size == 0;
    size_t at = 0;
    for (uint32_t n = first; at < size; n++) {
        Slice slice = slice_of(layout, n);
        // at < size holds here, so the subtraction cannot wrap. Refusing a zero size also keeps
        // the loop moving.
        if (slice.size == 0 || slice.size > size - at)
            return false;
        // Points into the caller's buffer, so the slice is usable only while that buffer lives and
        // stays put.
        slice.bytes = bytes + at;
        if (out)
            out->push_back(slice);
        at += slice.size;
    }
    return true;
}

// The two sizes and the coding flags agree: a raw file is its own stream; a
// zstd stream is shorter than the file and cannot stand for more than
// max_zstd_ratio times its size; a pending layout is all zero.
bool has_consistent_sizes(Header const& h, std::string* why)
{
    uint64_t coded = h.layout.file_bytes, original = h.original_bytes;
    if (h.layout_pending) {
        // With file_bytes zero, is_valid_layout has already forced k, m, blocks and coded frames
        // to zero. An empty file is never pending: an original size of 0 is refused.
        if (h.zstd || h.hash_known || coded != 0 || original == 0)
            return fail(why, "header frame with a pending layout announces one");
        return true;
    }
    if (!h.zstd) {
        if (original != coded)
            return fail(why, "header frame sizes differ for an uncompressed file");
        return true;
    }
    if (coded == 0 || coded >= original)
        return fail(why, "header frame's zstd stream is not shorter than its file");
    // The layout was checked first: coded < 2^44, so the product fits.
    if (original > coded * max_zstd_ratio)
        return fail(why, "header frame's file is larger than its zstd stream can hold");
    return true;
}

// Expects what parse_frame has established: bytes is not null, the version matches and the CRC
// holds. The checks run from length to fields to layout, because each later one computes with
// values an earlier one has bounded.
std::optional<Frame> parse_header(uint8_t const* p, size_t size, std::string* why)
{
    if (size < header_fixed_bytes + crc_bytes) {
        fail(why, "header frame too short");
        return std::nullopt;
    }
    size_t name_length = p[at_name_length];
    size_t const bare = header_fixed_bytes + name_length + crc_bytes;
    // A header either ends right after name and CRC, or goes on with a slice number and at least
    // one slice byte. A slice number with nothing behind it is refused.
    if (size != bare && size <= bare + slice_number_bytes) {
        fail(why, "header frame length does not match its name length");
        return std::nullopt;
    }
    if (p[at_flags] & ~known_flags) {
        fail(why, "header frame has unknown flags");
        return std::nullopt;
    }
    Frame frame;
    frame.kind = Frame_kind::header;
    Header& h = frame.header;
    h.transfer_id = get_u32(p + at_transfer_id);
    // The cast may yield a value that is no enumerator; is_valid_layout rejects it below.
    h.layout.code = Code_id(p[at_code]);
    h.hash_known = p[at_flags] & flag_hash_known;
    h.zstd = p[at_flags] & flag_zstd;
    h.layout_pending = p[at_flags] & flag_layout_pending;
    h.original_bytes = get_u64(p + at_original_bytes);
    h.layout.file_bytes = get_u64(p + at_file_bytes);
    std::copy(p + at_sha256, p + at_sha256 + 32, h.sha256.begin());
    h.layout.frame_bytes = get_u16(p + at_frame_bytes);
    h.layout.block_data_frames = get_u16(p + at_block_data);
    h.layout.block_parity_frames = get_u16(p + at_block_parity);
    h.layout.blocks = get_u32(p + at_blocks);
    h.layout.coded_frames = get_u32(p + at_coded_frames);
    h.name.assign(reinterpret_cast<char const*>(p + at_name), name_length);
    std::string reason;
    // Has to come before the slices are measured: payload_bytes() subtracts 13 from frame_bytes
    // and would wrap for a tiny announced size.
    if (!is_valid_layout(h.layout, &reason)) {
        if (why)
            *why = "header frame: " + reason;
        return std::nullopt;
    }
    if (name_length > name_room(h.layout.frame_bytes)) {
        fail(why, "header frame longer than its frame size");
        return std::nullopt;
    }
    // The digest field must be all zero while the flag is clear, which is how build_header_frame
    // leaves it.
    if (!h.hash_known && h.sha256 != Sha256_digest{}) {
        fail(why, "header frame has a hash marked pending");
        return std::nullopt;
    }
    if (!has_consistent_sizes(h, why))
        return std::nullopt;
    if (size > bare) {
        uint8_t const* at = p + header_fixed_bytes + name_length;
        h.first_slice = get_u32(at);
        h.slices.assign(at + slice_number_bytes, p + size - crc_bytes);
        // Slice sizes follow from layout and number alone, so they can be checked while the bytes
        // are still whitened. A pending layout has no slices to carry.
        if (h.layout_pending ||
            !split_slices(h.layout, h.first_slice, h.slices.data(), h.slices.size(), nullptr)) {
            fail(why, "header frame's coded slices do not fit its layout");
            return std::nullopt;
        }
        whiten(h.transfer_id, slice_whitening_index(h.first_slice), h.slices.data(),
               h.slices.size());
    }
    return frame;
}

} // namespace

// XORs a keystream over the bytes in place, so a second call with the same id and index restores
// them: the builders and the parsers share this one function.
void whiten(uint32_t transfer_id, uint32_t index, uint8_t* bytes, size_t size)
{
    // splitmix64 seeded with (transfer id, index), eight bytes per step.
    uint64_t state = uint64_t(transfer_id) << 32 | index;
    for (size_t i = 0; i < size; i += 8) {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // The low byte of z goes first whatever the host's byte order. The second bound cuts the
        // last step short: 13 bytes use eight bytes of the first z and five of the second.
        for (size_t j = 0; j < 8 && i + j < size; j++)
            bytes[i + j] ^= uint8_t(z >> (8 * j));
    }
}

size_t name_room(uint32_t frame_bytes)
{
    // Without this the unsigned subtraction below would wrap to a huge room. A 95-byte frame
    // leaves 95 - 70 - 4 = 21 bytes before the cap.
    if (frame_bytes < header_fixed_bytes + crc_bytes)
        return 0;
    size_t room = frame_bytes - header_fixed_bytes - crc_bytes;
    return room < max_name_bytes ? room : max_name_bytes;
}

// Numbers run through all groups of one place before the next place. A 200-byte payload has 100
// symbols, cut 7 wide into 15 groups; number 31 is then place 2, group 1, 14 bytes, while group 14
// holds the last 2 symbols, 4 bytes.
Slice slice_of(Code_layout const& layout, uint32_t number)
{
    Slice slice;
    uint32_t groups = live_slice_groups(layout);
    if (groups == 0)
        return slice;
    slice.place = number / groups;
    slice.group = number % groups;
    slice.size = slice_bytes(layout.payload_bytes(), slice.group);
    return slice;
}

// Bytes left for slice data once the name and the slice number are in, or 0 when they fill the
// frame. The result is not rounded to whole slices.
size_t slice_room(Code_layout const& layout, size_t name_bytes)
{
    size_t used = header_fixed_bytes + name_bytes + crc_bytes + slice_number_bytes;
    return layout.frame_bytes > used ? layout.frame_bytes - used : 0;
}

// The returned slices point into header.slices, so the header must outlive them unchanged. If the
// bytes end inside a slice, the result is empty rather than partial.
std::vector<Slice> header_slices(Header const& header)
{
    std::vector<Slice> out;
    if (!split_slices(header.layout, header.first_slice, header.slices.data(), header.slices.size(),
                      &out))
        return {};
    return out;
}

std::string truncate_name(std::string const& name, size_t max_bytes)
{
    if (name.size() <= max_bytes)
        return name;
    size_t end = max_bytes;
    // Step back over continuation bytes (10xxxxxx) and the lead byte that
    // owns them, at most a whole sequence's worth.
    size_t back = 0;
    // name[end] is the first byte dropped, and it exists because the name is longer than
    // max_bytes. For bytes 61 C3 A9 cut at 2, A9 is a continuation, so end moves to 1; C3 stops
    // the loop and is dropped too, leaving 61.
    while (end > 0 && back < 3 && (uint8_t(name[end]) & 0xC0) == 0x80) {
        end--;
        back++;
    }
    if ((uint8_t(name[end]) & 0xC0) == 0x80)
        end = max_bytes; // not UTF-8 after all: cut at the byte limit
    return name.substr(0, end);
}

// Only the name is cut to fit the frame; the caller keeps h.slices within slice_room. The slices
// are passed in plain, and just the copy in the frame is whitened.
std::vector<uint8_t> build_header_frame(Header const& h)
{
    std::string name = truncate_name(h.name, name_room(h.layout.frame_bytes));
    size_t slice_part = h.slices.empty() ? 0 : slice_number_bytes + h.slices.size();
    // The zero fill matters: an unknown hash is not written, and parse_header insists on zeros
    // there.
    std::vector<uint8_t> out(header_fixed_bytes + name.size() + slice_part + crc_bytes, 0);
    uint8_t* p = out.data();
    p[at_kind] = kind_byte(Frame_kind::header);
    put_u32(p + at_transfer_id, h.transfer_id);
    p[at_code] = uint8_t(h.layout.code);
    p[at_flags] = uint8_t((h.hash_known ? flag_hash_known : 0) | (h.zstd ? flag_zstd : 0) |
                          (h.layout_pending ? flag_layout_pending : 0));
    put_u64(p + at_file_bytes, h.layout.file_bytes);
    put_u64(p + at_original_bytes, h.file_bytes());
    if (h.hash_known)
        std::copy(h.sha256.begin(), h.sha256.end(), p + at_sha256);
    put_u16(p + at_frame_bytes, h.layout.frame_bytes);
    put_u16(p + at_block_data, h.layout.block_data_frames);
    put_u16(p + at_block_parity, h.layout.block_parity_frames);
    put_u32(p + at_blocks, h.layout.blocks);
    put_u32(p + at_coded_frames, h.layout.coded_frames);
    p[at_name_length] = uint8_t(name.size());
    std::copy(name.begin(), name.end(), p + at_name);
    if (slice_part > 0) {
        uint8_t* at = p + at_name + name.size();
        put_u32(at, h.first_slice);
        std::copy(h.slices.begin(), h.slices.end(), at + slice_number_bytes);
        whiten(h.transfer_id, slice_whitening_index(h.first_slice), at + slice_number_bytes,
               h.slices.size());
    }
    // The CRC goes last, over the whitened bytes, so a receiver can check a frame before it undoes
    // the whitening.
    size_t body = out.size() - crc_bytes;
    put_u32(p + body, crc32c(p, body));
    return out;
}

// Reuses out's storage from call to call. payload must not point into out, since the resize may
// move or overwrite it.
void build_data_frame(uint32_t transfer_id, uint32_t index, uint8_t const* payload,
                      size_t payload_bytes, std::vector<uint8_t>& out)
{
    out.resize(data_header_bytes + payload_bytes + crc_bytes);
    uint8_t* p = out.data();
    p[0] = kind_byte(Frame_kind::data);
    put_u32(p + 1, transfer_id);
    put_u32(p + 5, index);
    std::copy(payload, payload + payload_bytes, p + data_header_bytes);
    whiten(transfer_id, index, p + data_header_bytes, payload_bytes);
    size_t body = out.size() - crc_bytes;
    put_u32(p + body, crc32c(p, body));
}

// Reads the id without checking the CRC, so a damaged frame can yield a wrong one. Header and data
// frames keep it at the same offset.
std::optional<uint32_t> peek_transfer_id(uint8_t const* bytes, size_t size)
{
    if (bytes == nullptr || size < at_transfer_id + 4)
        return std::nullopt;
    return get_u32(bytes + at_transfer_id);
}

bool frame_crc_holds(uint8_t const* bytes, size_t size)
{
    if (bytes == nullptr || size < at_transfer_id + 4 + crc_bytes)
        return false;
    size_t body = size - crc_bytes;
    return crc32c(bytes, body) == get_u32(bytes + body);
}

std::optional<Frame> parse_frame(uint8_t const* bytes, size_t size, std::string* why)
{
    if (bytes == nullptr || size < data_header_bytes + crc_bytes) {
        fail(why, "frame too short");
        return std::nullopt;
    }
    // Checked ahead of the CRC so that a frame of another version is reported as such and not as a
    // checksum mismatch.
    if (bytes[0] >> 4 != format_version) {
        if (why)
            *why = "frame of format version " + std::to_string(bytes[0] >> 4) +
                   ", this receiver reads version " + std::to_string(format_version);
        return std::nullopt;
    }
    if (!frame_crc_holds(bytes, size)) {
        fail(why, "frame checksum mismatch");
        return std::nullopt;
    }
    Frame_kind kind = Frame_kind(bytes[0] & 0x0F);
    if (kind == Frame_kind::header)
        return parse_header(bytes, size, why);
    if (kind != Frame_kind::data) {
        fail(why, "unknown frame kind");
        return std::nullopt;
    }
    // No layout is at hand here, so the size is held only to the format's range, and the index is
    // passed on without being compared with any layout.
    if (size < min_frame_bytes || size > max_frame_bytes) {
        fail(why, "data frame size out of range");
        return std::nullopt;
    }
    Frame frame;
    frame.kind = Frame_kind::data;
    Data_frame& d = frame.data;
    d.transfer_id = get_u32(bytes + 1);
    d.index = get_u32(bytes + 5);
    d.payload.assign(bytes + data_header_bytes, bytes + size - crc_bytes);
    whiten(d.transfer_id, d.index, d.payload.data(), d.payload.size());
    return frame;
}

} // namespace qrbeam::format
