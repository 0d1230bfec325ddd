// SPDX-License-Identifier: MIT
// Two queues join the threads: gray frames from the reader to the decoders
// (bounded, so a fast reader waits, or for a camera drops the oldest frame),
// and results from the decoders and the reader to the calling thread (small
// items: payloads and error lines). Stopping sets flags that the reader
// polls, also inside FFmpeg's blocking reads, and closes the frame queue;
// ending a camera input is a request the reader sees at the camera's next
// frame.
#include "receiver/recv_pipeline.h"

#include "receiver/recv_blend_stage.h"
#include "receiver/recv_frame_analysis.h"
#include "receiver/recv_qr_decode.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace qrbeam::receiver {

namespace {

constexpr std::size_t frames_waiting_max = 6;

struct Numbered_frame
{
    Gray_frame frame;
    uint64_t sequence = 0; // camera frame number across all inputs
};

// --- Frames from the reader to the decoders; all fields under `lock`.
struct Frame_queue
{
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Numbered_frame> frames; // waiting to be decoded
    bool closed = false;               // the reader is done, or everything stops
};

struct Result
{
    std::vector<std::vector<uint8_t>> payloads; // QR codes of one frame
    std::optional<Frame_report> report;         // what became of the frame
    Module_samples samples;                     // a symbol there but not read
    std::string input_error;                    // or a line about an input
};

// --- Results to the calling thread; all fields under `lock`.
struct Result_queue
{
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Result> results;
    int producers_left = 0; // reader and decoders still running
};

// Reader thread. Returns false when the frame should not be queued because
// everything stops.
bool push_frame(Frame_queue& q, Numbered_frame&& frame, bool is_live, std::atomic<bool> const& stop)
{
    std::unique_lock<std::mutex> hold(q.lock);
    if (is_live) {
        if (q.frames.size() >= frames_waiting_max)
            q.frames.pop_front();
    } else {
        q.changed.wait(hold, [&] { return q.frames.size() < frames_waiting_max || q.closed; });
    }
    if (q.closed || stop.load())
        return false;
    q.frames.push_back(std::move(frame));
    q.changed.notify_all();
    return true;
}

void push_result(Result_queue& q, Result&& r)
{
    std::lock_guard<std::mutex> hold(q.lock);
    q.results.push_back(std::move(r));
    q.changed.notify_all();
}

void producer_done(Result_queue& q)
{
    std::lock_guard<std::mutex> hold(q.lock);
    q.producers_left--;
    q.changed.notify_all();
}

void close_frames(Frame_queue& q, bool drop_waiting)
{
    std::lock_guard<std::mutex> hold(q.lock);
    q.closed = true;
    if (drop_waiting)
        q.frames.clear();
    q.changed.notify_all();
}

// `halt` ends everything; `end_request` holds the index of a live input to
// end (an index, so a late request cannot end the input after it).
void reader_main(std::vector<Input_source> const& inputs, std::atomic<bool> const& halt,
                 std::atomic<int> const& end_request, Frame_queue& frames, Result_queue& results,
                 Pipeline_counts& counts)
{
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (halt.load())
            break;
        Input_source const& input = inputs[i];
        int const index = static_cast<int>(i);
        counts.reading_live = input.is_live;
        counts.input_index = index;
        std::string error;
        bool ok = read_gray_frames(
            input,
            [&](Gray_frame&& f) {
                uint64_t const sequence = counts.frames_read++;
                return end_request.load() != index &&
                       push_frame(frames, {std::move(f), sequence}, input.is_live, halt);
            },
            halt, error);
        if (halt.load())
            break;
        if (!ok)
            push_result(results, {{}, std::nullopt, {}, error});
    }
    counts.reading_live = false;
    close_frames(frames, false);
    producer_done(results);
}

void decoder_main(Frame_queue& frames, Result_queue& results, Frame_analyser& analyser,
                  Pipeline_counts& counts)
{
    Qr_decoder decoder;
    for (;;) {
        Numbered_frame numbered;
        {
            std::unique_lock<std::mutex> hold(frames.lock);
            frames.changed.wait(hold, [&] { return !frames.frames.empty() || frames.closed; });
            if (frames.frames.empty())
                break;
            numbered = std::move(frames.frames.front());
            frames.frames.pop_front();
            frames.changed.notify_all();
        }
        Gray_frame const& frame = numbered.frame;
        Frame_analysis a = analyse_frame(
            decoder, analyser, {frame.pixels.data(), frame.width, frame.height, frame.width},
            numbered.sequence, frame.time_s);
        if (!a.payloads.empty())
            counts.frames_decoded++;
        push_result(results,
                    {std::move(a.payloads), std::move(a.report), std::move(a.samples), {}});
    }
    producer_done(results);
}

// Calling thread: hands results to the hooks, through blend recovery when
// it is on (frames then come back in camera order, a few frames late).
class Result_delivery {
  public:
    Result_delivery(Pipeline_hooks const& hooks_, bool recover_blends_)
        : hooks(hooks_), recover_blends(recover_blends_), recovery(make_blend_recovery())
    {}

    void take(Result&& r)
    {
        if (recover_blends && r.report) {
            Camera_observation o{std::move(*r.report), std::move(r.payloads), std::move(r.samples)};
            if (hooks.on_observation)
                hooks.on_observation(o);
            recovery.add(std::move(o), settled);
            deliver_settled();
        } else {
            deliver(r.payloads, r.report);
        }
    }

    // Every frame still held by blend recovery.
    void flush()
    {
        recovery.flush(settled);
        deliver_settled();
    }

  private:
    void deliver(std::vector<std::vector<uint8_t>> const& payloads,
                 std::optional<Frame_report> const& report)
    {
        for (auto const& payload : payloads)
            hooks.on_payload(payload);
        if (report && hooks.on_frame_report)
            hooks.on_frame_report(*report);
    }

    void deliver_settled()
    {
        for (auto const& o : settled)
            deliver(o.payloads, o.report);
        settled.clear();
    }

    Pipeline_hooks const& hooks;
    bool const recover_blends;
    Blend_recovery recovery;
    std::vector<Camera_observation> settled; // out of recovery, not yet delivered
};

// Calling thread. The results waiting, after at most 100 ms; `all_done` when
// every producer has ended and nothing is left.
std::deque<Result> wait_for_results(Result_queue& results, bool& all_done)
{
    std::deque<Result> batch;
    std::unique_lock<std::mutex> hold(results.lock);
    results.changed.wait_for(hold, std::chrono::milliseconds(100), [&] {
        return !results.results.empty() || results.producers_left == 0;
    });
    batch.swap(results.results);
    all_done = results.producers_left == 0 && batch.empty();
    return batch;
}

} // namespace

void run_frame_pipeline(std::vector<Input_source> const& inputs, int decoder_threads,
                        std::atomic<bool> const& stop, Pipeline_hooks const& hooks,
                        Pipeline_counts& counts, bool recover_blends)
{
    decoder_threads = std::max(decoder_threads, 1);
    // The reader and FFmpeg's interrupt callback watch these.
    std::atomic<bool> halt{false};
    std::atomic<int> end_request{-1};
    Frame_queue frames;
    Result_queue results;
    Frame_analyser analyser(true);
    results.producers_left = 1 + decoder_threads;

    std::vector<std::thread> threads;
    threads.emplace_back(reader_main, std::cref(inputs), std::cref(halt), std::cref(end_request),
                         std::ref(frames), std::ref(results), std::ref(counts));
    for (int i = 0; i < decoder_threads; ++i)
        threads.emplace_back(decoder_main, std::ref(frames), std::ref(results), std::ref(analyser),
                             std::ref(counts));

    Result_delivery delivery(hooks, recover_blends);
    bool stopping = false, all_done = false;
    while (!all_done) {
        for (auto& r : wait_for_results(results, all_done)) {
            if (!r.input_error.empty())
                hooks.on_input_error(r.input_error);
            if (!stopping)
                delivery.take(std::move(r));
        }
        if (stopping || all_done)
            continue;
        if (stop.load()) {
            stopping = true;
            halt.store(true);
            close_frames(frames, true);
        } else if (!hooks.on_tick() && counts.reading_live) {
            end_request.store(counts.input_index);
        }
    }
    if (!stopping)
        delivery.flush();
    for (auto& t : threads)
        t.join();
}

} // namespace qrbeam::receiver
