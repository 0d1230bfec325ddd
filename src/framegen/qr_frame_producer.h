// SPDX-License-Identifier: MIT
// Qr_frame_producer: turns one file into a sequence of square grayscale QR
// frame images. This is the whole public face of libFramegen.so; the sender
// creates one producer per file with `new`, calls it only from its renderer
// thread, and releases it with the (non-virtual) destructor and `delete`.
//
// Call order: constructor, set_external_file_info once, then
// produce_next_qr_grayscale_image_to_mem once per frame (header frames first),
// tell_no_more_generating_header once when the header phase is over, then
// tell_how_much_frames_will_be_generated before each later pull.
#pragma once

// The library is built with hidden visibility; this class is its only export.
#pragma GCC visibility push(default)

class Qr_frame_producer {
  public:
    Qr_frame_producer();
    ~Qr_frame_producer();

    Qr_frame_producer(Qr_frame_producer const&) = delete;
    Qr_frame_producer& operator=(Qr_frame_producer const&) = delete;

    // Names the file (dir + "/" + name), the bytes one QR frame carries
    // (capacity), the share of data frames a receiver may miss
    // (error_fraction) and the largest image side in pixels (max_side).
    void set_external_file_info(char const* name, char const* dir, int capacity,
                                double error_fraction, int max_side);

    // Writes a pointer to the next image (side x side bytes, rows back to back,
    // owned by the producer, valid until its next call) and its side.
    // Returns 1 when the file has ended (that image is not to be shown),
    // 0 for a frame to show.
    int produce_next_qr_grayscale_image_to_mem(char** pixels, int* side);

    // The header phase is over: the following frames are data frames.
    void tell_no_more_generating_header();

    // The number of data frames this file is sent in; constant from the end
    // of the header phase on (the library may compress the file until then).
    int tell_how_much_frames_will_be_generated();

  private:
    struct Impl;
    Impl* impl;
};

#pragma GCC visibility pop
