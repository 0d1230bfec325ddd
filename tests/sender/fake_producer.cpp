// SPDX-License-Identifier: MIT
// The scripted fake frame producer; see fake_producer.h.

#include "fake_producer.h"

#include "framegen/qr_frame_producer.h"

#include <mutex>
#include <utility>

namespace {

// Implements Qr_frame_producer with scripted answers and a log of its calls. Scripts, log and
// counters sit in one world shared by the producers and guarded by its mutex. A test sets its
// scripts first; set_external_file_info then copies the matching one into the producer, so a
// script set after that call does not reach it. Pulls and totals are answered from that copy, and
// each call adds a log entry that fake_calls hands out as a copy.
struct Fake_world
{
    std::mutex mutex;
    std::map<std::pair<std::string, int>, Fake_script> scripts;
    std::map<std::string, int> made_for_name;
    std::vector<Fake_call> calls;
    int serial = 0;
    int live = 0;
};

Fake_world& world()
{
    static Fake_world w;
    return w;
}

} // namespace

struct Qr_frame_producer::Impl
{
    int serial = 0;
    Fake_script script;
    size_t next_pull = 0;
    bool header_over = false;
    int data_pulls = 0;
    std::vector<char> image;
};

void fake_set_script(std::string const& name, Fake_script const& script, int nth)
{
    std::lock_guard<std::mutex> hold(world().mutex);
    world().scripts[{name, nth}] = script;
}

void fake_reset()
{
    Fake_world& w = world();
    std::lock_guard<std::mutex> hold(w.mutex);
    w.scripts.clear();
    w.made_for_name.clear();
    w.calls.clear();
    w.serial = 0;
    // A producer that outlives the reset takes this count to -1 when it is deleted, so producers
    // should be released first.
    w.live = 0;
}

std::vector<Fake_call> fake_calls()
{
    std::lock_guard<std::mutex> hold(world().mutex);
    return world().calls;
}

void fake_note(std::string const& what)
{
    std::lock_guard<std::mutex> hold(world().mutex);
    world().calls.push_back(Fake_call{0, what, "", "", 0, 0.0, 0, 0});
}

int fake_live_producers()
{
    std::lock_guard<std::mutex> hold(world().mutex);
    return world().live;
}

int fake_image_producer(char const* pixels)
{
    // The cast keeps serials from 128 to 255 positive where char is signed; 200 would otherwise
    // read back as -56.
    return static_cast<unsigned char>(pixels[0]);
}

int fake_image_pull(char const* pixels)
{
    return static_cast<unsigned char>(pixels[1]);
}

static void record(int serial, std::string const& what, int result = 0)
{
    // Takes the world's mutex itself, which is not recursive, so a caller must not hold it
    // already.
    std::lock_guard<std::mutex> hold(world().mutex);
    world().calls.push_back(Fake_call{serial, what, "", "", 0, 0.0, 0, result});
}

Qr_frame_producer::Qr_frame_producer() : impl(new Impl)
{
    std::lock_guard<std::mutex> hold(world().mutex);
    impl->serial = ++world().serial;
    ++world().live;
    world().calls.push_back(Fake_call{impl->serial, "new", "", "", 0, 0.0, 0, 0});
}

Qr_frame_producer::~Qr_frame_producer()
{
    {
        std::lock_guard<std::mutex> hold(world().mutex);
        --world().live;
        world().calls.push_back(Fake_call{impl->serial, "delete", "", "", 0, 0.0, 0, 0});
    }
    delete impl;
}

void Qr_frame_producer::set_external_file_info(char const* name, char const* dir, int capacity,
                                               double error_fraction, int max_side)
{
    Fake_world& w = world();
    std::lock_guard<std::mutex> hold(w.mutex);
    // Counts from 1 per name, so the number 0 is free to mean "every producer". With neither entry
    // present the default script stays, whose pulls return 0.
    int nth = ++w.made_for_name[name];
    auto own = w.scripts.find({name, nth});
    auto any = w.scripts.find({name, 0});
    if (own != w.scripts.end()) {
        impl->script = own->second;
    } else if (any != w.scripts.end()) {
        impl->script = any->second;
    }
    w.calls.push_back(
        Fake_call{impl->serial, "info", name, dir, capacity, error_fraction, max_side, 0});
}

int Qr_frame_producer::produce_next_qr_grayscale_image_to_mem(char** pixels, int* side)
{
    Fake_script const& s = impl->script;
    int result = impl->next_pull < s.pulls.size() ? s.pulls[impl->next_pull] : 0;
    if (s.data_frames >= 0) {
        // Header pulls stop at the && and are not counted. With data_frames 2, data pulls 1 and 2
        // return 0, and the third returns 1 because 3 > 2.
        result = impl->header_over && ++impl->data_pulls > s.data_frames ? 1 : 0;
    }
    ++impl->next_pull;
    // A fresh buffer per pull, so a stale pointer to the last one is caught
    // by the address sanitizer.
    impl->image = std::vector<char>(static_cast<size_t>(s.side) * static_cast<size_t>(s.side));
    // Both marks need a side of at least 2, since an image of side 1 has one byte.
    impl->image[0] = static_cast<char>(impl->serial);
    impl->image[1] = static_cast<char>(impl->next_pull);
    *pixels = impl->image.data();
    *side = s.side;
    record(impl->serial, "pull", result);
    return result;
}

void Qr_frame_producer::tell_no_more_generating_header()
{
    impl->header_over = true;
    record(impl->serial, "header_over");
}

int Qr_frame_producer::tell_how_much_frames_will_be_generated()
{
    record(impl->serial, "total", impl->script.total);
    return impl->script.total;
}
