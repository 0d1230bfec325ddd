// SPDX-License-Identifier: MIT
// crc32c() over ISA-L's crc32_iscsi, the desktop backend: it uses the
// processor's CRC instructions where there are some.
#include "format/frame_format.h"

#include <isa-l/crc.h>

namespace qrbeam::format {

uint32_t crc32c(uint8_t const* bytes, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    // crc32_iscsi takes an int length: feed it in slices.
    while (size > 0) {
        size_t n = size < (1u << 30) ? size : (1u << 30);
        crc = crc32_iscsi(const_cast<uint8_t*>(bytes), int(n), crc);
        bytes += n;
        size -= n;
    }
    return crc ^ 0xFFFFFFFFu;
}

} // namespace qrbeam::format
