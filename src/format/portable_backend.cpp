// SPDX-License-Identifier: MIT
// The WebAssembly build's crc32c() and Sha256: the portable implementations
// behind the same names the desktop gets from ISA-L and libcrypto, so the
// frame format and the receiver core compile unchanged. Never linked into a
// desktop target, which would then define both backends.
#include "format/crc32c.h"
#include "format/frame_format.h"
#include "format/sha256.h"
#include "format/sha256_portable.h"

namespace qrbeam::format {

uint32_t crc32c(uint8_t const* bytes, size_t size)
{
    return crc32c_portable(bytes, size);
}

static Sha256_portable* as_portable(void* p)
{
    return static_cast<Sha256_portable*>(p);
}

Sha256::Sha256() : ctx(new Sha256_portable) {}

Sha256::~Sha256()
{
    delete as_portable(ctx);
}

void Sha256::update(uint8_t const* bytes, size_t size)
{
    as_portable(ctx)->update(bytes, size);
}

Sha256_digest Sha256::finish()
{
    return as_portable(ctx)->finish();
}

Sha256_digest sha256_of(uint8_t const* bytes, size_t size)
{
    return sha256_portable_of(bytes, size);
}

} // namespace qrbeam::format
