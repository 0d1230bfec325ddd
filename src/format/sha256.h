// SPDX-License-Identifier: MIT
// Sha256: incremental SHA-256. The desktop build runs it through libcrypto's
// EVP interface (sha256.cpp), the WebAssembly build through the portable one
// (sha256_portable.h, portable_backend.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qrbeam::format {

using Sha256_digest = std::array<uint8_t, 32>;

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256 const&) = delete;
    Sha256& operator=(Sha256 const&) = delete;

    void update(uint8_t const* bytes, size_t size);
    // The digest of everything updated so far; the object then starts over.
    Sha256_digest finish();

  private:
    void* ctx; // the backend's state: an EVP_MD_CTX, or a Sha256_portable
};

Sha256_digest sha256_of(uint8_t const* bytes, size_t size);

} // namespace qrbeam::format
