// SPDX-License-Identifier: MIT
// Qr_frame_producer: first cut, one blank frame per pull until the data
// phase, which is a single frame long.
#include "qr_frame_producer.h"

#include <vector>

struct Qr_frame_producer::Impl
{
    std::vector<char> image = std::vector<char>(33 * 33, char(255));
    bool data_phase = false;
    int data_pulls = 0;
};

Qr_frame_producer::Qr_frame_producer() : impl(new Impl) {}

Qr_frame_producer::~Qr_frame_producer()
{
    delete impl;
}

void Qr_frame_producer::set_external_file_info(char const*, char const*, int, double, int) {}

int Qr_frame_producer::produce_next_qr_grayscale_image_to_mem(char** pixels, int* side)
{
    *pixels = impl->image.data();
    *side = 33;
    if (impl->data_phase && impl->data_pulls++ >= 1)
        return 1;
    return 0;
}

void Qr_frame_producer::tell_no_more_generating_header()
{
    impl->data_phase = true;
}

int Qr_frame_producer::tell_how_much_frames_will_be_generated()
{
    return 1;
}
