// SPDX-License-Identifier: MIT
// The looks of the core's frame analysis read with zxing-cpp and ZBar. In a
// box ZBar, the dearer engine, reads only when the analysis asks for the
// second read: after the samples, not at a frame mixed past reading.
#include "receiver/recv_frame_analysis.h"

namespace qrbeam::receiver {

namespace {

Look_result read_look(Qr_decoder& decoder, Gray_view const& pixels, Look const& look)
{
    Look_result r;
    if (look.whole) {
        r.payloads = decoder.decode(pixels, nullptr, &r.where);
    } else {
        r.payloads =
            decoder.decode_close(pixels, look.module_px, &r.where,
                                 look.second ? Qr_engines::zbar_only : Qr_engines::zxing_only);
    }
    return r;
}

} // namespace

Frame_analysis analyse_frame(Qr_decoder& decoder, Frame_analyser& analyser, Gray_view const& image,
                             uint64_t sequence, double time_s)
{
    return analyse_frame(
        analyser,
        [&decoder](Gray_view const& pixels, Look const& look) {
            return read_look(decoder, pixels, look);
        },
        image, sequence, time_s);
}

} // namespace qrbeam::receiver
