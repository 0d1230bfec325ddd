// SPDX-License-Identifier: MIT
// qrbeam-recv's stage of blend recovery: frames drawn with the sender's own QR
// renderer (Qr_renderer from src/format, level L, mask 0, the version
// pinned by the symbol's side) and module grids read by zxing-cpp from a
// clean picture of them. The recovery itself is blend_recovery.h.
#pragma once

#include "receiver_core/blend_recovery.h"

namespace qrbeam::receiver {

// A recovery whose drawing and reading run on the calling thread.
Blend_recovery make_blend_recovery();

} // namespace qrbeam::receiver
