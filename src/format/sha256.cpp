// SPDX-License-Identifier: MIT
// SHA-256 over libcrypto's EVP digest. An allocation failure inside libcrypto
// is the only way these calls can fail; it ends the process loudly.
#include "format/sha256.h"

#include <cstdio>
#include <cstdlib>
#include <openssl/evp.h>

namespace qrbeam::format {

static EVP_MD_CTX* as_ctx(void* p)
{
    return static_cast<EVP_MD_CTX*>(p);
}

static void check(int ok)
{
    if (!ok) {
        std::fputs("SHA-256: libcrypto failed\n", stderr);
        std::abort();
    }
}

Sha256::Sha256() : ctx(EVP_MD_CTX_new())
{
    check(ctx != nullptr);
    check(EVP_DigestInit_ex(as_ctx(ctx), EVP_sha256(), nullptr));
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(as_ctx(ctx));
}

void Sha256::update(uint8_t const* bytes, size_t size)
{
    if (size > 0)
        check(EVP_DigestUpdate(as_ctx(ctx), bytes, size));
}

Sha256_digest Sha256::finish()
{
    Sha256_digest digest{};
    unsigned int size = 0;
    check(EVP_DigestFinal_ex(as_ctx(ctx), digest.data(), &size));
    check(EVP_DigestInit_ex(as_ctx(ctx), EVP_sha256(), nullptr));
    return digest;
}

Sha256_digest sha256_of(uint8_t const* bytes, size_t size)
{
    Sha256 sha;
    sha.update(bytes, size);
    return sha.finish();
}

} // namespace qrbeam::format
