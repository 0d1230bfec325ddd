// SPDX-License-Identifier: MIT
// Both functions of the recovery are the capture library's own QR symbol
// codec (capture/qr_symbol.h: qr_draw.cpp, qr_read.cpp), which draws frames
// module for module as the sender does and reads grids without a picture;
// they keep no state, so the recovery needs nothing else.
#include "receiver/recv_blend_stage.h"

#include "capture/qr_symbol.h"

namespace qrbeam::receiver {

Blend_recovery make_blend_recovery()
{
    return Blend_recovery(draw_symbol, read_symbol);
}

} // namespace qrbeam::receiver
