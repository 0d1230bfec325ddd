// SPDX-License-Identifier: MIT
// framegen_long_call FILE [header pulls] [data pulls] [capacity] [error %]
// [header ms]: drives a producer as the sender does, without pauses (or with
// the header pulls spread over header ms, as the sender's startup spreads
// them while the worker compresses the file), and prints the
// longest single call of each kind in milliseconds, the calls over 16 ms,
// and the process's peak resident memory. Wall-clock times include being
// preempted on a busy machine; the CPU column is the calling thread's own
// (the longest of the kind, with the call it was). For a large sparse file:
//   truncate -s 1G /tmp/big.bin && framegen_long_call /tmp/big.bin; rm /tmp/big.bin
#include "framegen/qr_frame_producer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace {

struct Call_stats
{
    char const* name;
    double longest_ms = 0;     // wall clock
    double longest_cpu_ms = 0; // the calling thread's CPU time
    long longest_at = 0;       // the call (counted from 0) that took longest_ms
    long longest_cpu_at = 0;   // and the one that took longest_cpu_ms
    long calls = 0;
    long over_16ms = 0;

    static double thread_cpu_ms()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }

    template <class F> auto time(F&& f)
    {
        double cpu_start = thread_cpu_ms();
        auto start = std::chrono::steady_clock::now();
        auto result = f();
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        double cpu_ms = thread_cpu_ms() - cpu_start;
        if (ms > longest_ms) {
            longest_ms = ms;
            longest_at = calls;
        }
        if (cpu_ms > longest_cpu_ms) {
            longest_cpu_ms = cpu_ms;
            longest_cpu_at = calls;
        }
        calls++;
        over_16ms += ms > 16.0;
        return result;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s FILE [header pulls] [data pulls] [capacity] [error %%] "
                     "[header ms]\n",
                     argv[0]);
        return 2;
    }
    std::string file = argv[1];
    long header_pulls = argc > 2 ? std::atol(argv[2]) : 300;
    long data_pulls = argc > 3 ? std::atol(argv[3]) : 20000;
    int capacity = argc > 4 ? std::atoi(argv[4]) : 1205;
    double error = (argc > 5 ? std::atoi(argv[5]) : 50) / 100.0;
    long header_ms = argc > 6 ? std::atol(argv[6]) : 0;
    auto header_gap =
        std::chrono::microseconds(header_pulls > 0 ? header_ms * 1000 / header_pulls : 0);

    Call_stats info{"set_external_file_info"}, first{"first pull"}, header{"header pull"},
        told{"tell_no_more_generating_header"}, count{"tell_how_much_frames"}, data{"data pull"},
        destroy{"destructor"};
    auto* producer = new Qr_frame_producer;
    info.time([&] {
        producer->set_external_file_info(file.c_str(), "", capacity, error, 511);
        return 0;
    });
    char* pixels = nullptr;
    int side = 0, ended = 0;
    ended = first.time(
        [&] { return producer->produce_next_qr_grayscale_image_to_mem(&pixels, &side); });
    for (long i = 1; i < header_pulls && !ended; i++) {
        std::this_thread::sleep_for(header_gap);
        ended = header.time(
            [&] { return producer->produce_next_qr_grayscale_image_to_mem(&pixels, &side); });
    }
    told.time([&] {
        producer->tell_no_more_generating_header();
        return 0;
    });
    int total = 0;
    for (long i = 0; i < data_pulls && !ended; i++) {
        total = count.time([&] { return producer->tell_how_much_frames_will_be_generated(); });
        ended = data.time(
            [&] { return producer->produce_next_qr_grayscale_image_to_mem(&pixels, &side); });
    }
    destroy.time([&] {
        delete producer;
        return 0;
    });

    struct rusage usage
    {
    };
    getrusage(RUSAGE_SELF, &usage);
    std::printf("file %s, capacity %d, error %.2f, N %d, image %d px\n", file.c_str(), capacity,
                error, total, side);
    std::printf("%-32s %8s %12s %8s %12s %8s %8s\n", "call", "calls", "longest ms", "at", "CPU ms",
                "at", "> 16 ms");
    for (Call_stats const* s : {&info, &first, &header, &told, &count, &data, &destroy})
        std::printf("%-32s %8ld %12.3f %8ld %12.3f %8ld %8ld\n", s->name, s->calls, s->longest_ms,
                    s->longest_at, s->longest_cpu_ms, s->longest_cpu_at, s->over_16ms);
    std::printf("peak resident memory: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
