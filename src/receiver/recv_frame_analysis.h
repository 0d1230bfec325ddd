// SPDX-License-Identifier: MIT
// One camera frame, looked at by a decoder thread: the core's frame analysis
// (receiver_core/frame_analysis.h: where to look, what was read, what an
// unread frame shows) with this program's decoders. A whole picture is read
// with zxing-cpp, then ZBar; a box around the known place with zxing-cpp
// alone, and with ZBar as the second, dearer read the analysis asks for
// where a symbol is there but zxing-cpp did not read it.
#pragma once

#include "capture/frame_analysis.h"
#include "receiver/recv_qr_decode.h"

namespace qrbeam::receiver {

// Decoder thread. Reads `image` (camera frame number `sequence`, at `time_s`,
// -1 when unknown) with `decoder` where `analyser`, shared by the decoder
// threads, says to look.
Frame_analysis analyse_frame(Qr_decoder& decoder, Frame_analyser& analyser, Gray_view const& image,
                             uint64_t sequence, double time_s);

} // namespace qrbeam::receiver
