// SPDX-License-Identifier: MIT
// Portable SHA-256 (FIPS 180-4) in plain C++: the WebAssembly build's backend
// behind the Sha256 class (portable_backend.cpp); the desktop keeps libcrypto
// and builds this only so a test can hold the two against each other. Written
// for clarity, one 64-byte block at a time; no processor extensions.
#pragma once

#include "format/sha256.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qrbeam::format {

class Sha256_portable {
  public:
    Sha256_portable() { reset(); }
    void update(uint8_t const* bytes, size_t size);
    // The digest of everything updated so far; the object then starts over.
    Sha256_digest finish();

  private:
    void reset();
    void compress(uint8_t const* block);

    std::array<uint32_t, 8> state;   // the running hash value
    std::array<uint8_t, 64> pending; // bytes of an unfinished block
    size_t pending_bytes = 0;        // how many of pending are used
    uint64_t total_bytes = 0;        // message length so far
};

Sha256_digest sha256_portable_of(uint8_t const* bytes, size_t size);

} // namespace qrbeam::format
