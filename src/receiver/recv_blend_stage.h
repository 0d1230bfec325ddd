// SPDX-License-Identifier: MIT
// qrbeam-recv's stage of blend recovery: frames drawn and module grids read
// by the receiver core's QR symbol codec (capture/qr_symbol.h: level L,
// mask 0, the version pinned by the symbol's side, as the sender draws). The
// recovery itself is blend_recovery.h.
#pragma once

#include "capture/blend_recovery.h"

namespace qrbeam::receiver {

// A recovery whose drawing and reading run on the calling thread.
Blend_recovery make_blend_recovery();

} // namespace qrbeam::receiver
