// SPDX-License-Identifier: MIT
// One thread, two lists under one lock: jobs waiting and jobs done. A job is
// run outside the lock, so submitting and collecting never wait for a decode.
#include "receiver/recv_decode_thread.h"

#include <utility>

namespace qrbeam::receiver {

Decode_thread::Decode_thread(Runner runner_) : runner(std::move(runner_)), thread([this] { run(); })
{}

Decode_thread::~Decode_thread()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        ending = true;
        waiting.clear();
        changed.notify_all();
    }
    thread.join();
}

void Decode_thread::submit(erasure::Decode_job&& job)
{
    std::lock_guard<std::mutex> hold(lock);
    waiting.push_back(std::move(job));
    outstanding_++;
    changed.notify_all();
}

std::vector<erasure::Decode_job> Decode_thread::take_finished()
{
    std::vector<erasure::Decode_job> out;
    {
        std::lock_guard<std::mutex> hold(lock);
        out.swap(done);
    }
    outstanding_ -= out.size();
    return out;
}

void Decode_thread::wait_for_finished(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> hold(lock);
    changed.wait_for(hold, timeout, [&] { return !done.empty(); });
}

void Decode_thread::drop_waiting()
{
    std::lock_guard<std::mutex> hold(lock);
    outstanding_ -= waiting.size();
    waiting.clear();
}

// Decode thread.
void Decode_thread::run()
{
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        changed.wait(hold, [&] { return ending || !waiting.empty(); });
        if (ending)
            return;
        erasure::Decode_job job = std::move(waiting.front());
        waiting.pop_front();
        hold.unlock();
        runner(job);
        hold.lock();
        done.push_back(std::move(job));
        changed.notify_all();
    }
}

} // namespace qrbeam::receiver
