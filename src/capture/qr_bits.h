// SPDX-License-Identifier: MIT
// Bits in and out of a QR symbol's data codewords, most significant bit
// first, as segments are packed. No bounds checks of their own: the writer
// is given a buffer large enough, and the reader's caller asks left() first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qrbeam::receiver::qr {

class Bit_writer {
  public:
    explicit Bit_writer(std::vector<uint8_t>& out_) : out(out_) {}
    // Bits are or-ed into bytes that are zero.
    void put(uint32_t value, int bits)
    {
        while (bits > 0) {
            int const room = 8 - static_cast<int>(at & 7), take = std::min(room, bits);
            uint32_t const part = (value >> (bits - take)) & ((1u << take) - 1);
            out[at >> 3] |= static_cast<uint8_t>(part << (room - take));
            at += static_cast<std::size_t>(take);
            bits -= take;
        }
    }
    std::size_t written() const { return at; }

  private:
    std::vector<uint8_t>& out;
    std::size_t at = 0;
};

class Bit_reader {
  public:
    Bit_reader(uint8_t const* data_, std::size_t size) : data(data_), end(size * 8) {}
    std::size_t left() const { return end - at; }
    uint32_t get(int bits)
    {
        uint32_t v = 0;
        while (bits > 0) {
            int const room = 8 - static_cast<int>(at & 7), take = std::min(room, bits);
            v = v << take | ((data[at >> 3] >> (room - take)) & ((1u << take) - 1));
            at += static_cast<std::size_t>(take);
            bits -= take;
        }
        return v;
    }

  private:
    uint8_t const* data;
    std::size_t end;
    std::size_t at = 0;
};

} // namespace qrbeam::receiver::qr
