// SPDX-License-Identifier: MIT
// Frame_source and its worker thread. The worker does, in this order of
// priority: code the chunk the owner needs next (at most two chunks are
// held: the one being sent and the one after it), then hash the whole file,
// a piece at a time so that a chunk request never waits long behind it. A
// file of a few MiB is hashed before anything else.
// Every read is followed by an fstat: a size or modification time that
// differs from the one open() saw means the file changed, and the source
// ends with an error rather than send frames that disagree with the hash.
// So does a file that yields more bytes than its size (files in /proc say
// 0): its hash is never published, so no receiver takes it for whole.
// The worker runs at a lower priority than the sender's thread.
#include "frame_source.h"

#include "erasure_code.h"
#include "sha256.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace qrbeam::framegen {

namespace {

constexpr int min_capacity = 95;
constexpr int max_capacity = 1205;
constexpr size_t hash_piece_bytes = 256u << 10;
constexpr uint64_t small_file_bytes = 4u << 20; // hashed before any chunk is coded
constexpr auto idle_check_period = std::chrono::milliseconds(200);
constexpr int worker_nice = 10;

std::string cannot_read(std::string const& path, int error_number)
{
    return "cannot read '" + path + "': " + std::strerror(error_number);
}

std::string cannot_send(std::string const& path, std::string const& reason)
{
    return "cannot send '" + path + "': " + reason;
}

std::string last_component(std::string const& name)
{
    size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool same_file_state(struct stat const& a, struct stat const& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void append_u64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Same name, size, modification time and settings give the same id, so every
// pass of a looping run, and every run, sends one transfer. FNV-1a over the
// key, folded to 32 bits: cheap, and no crypto library start-up on the
// sender's thread.
uint32_t derive_transfer_id(std::string const& name, struct stat const& st,
                            frame::Code_layout const& layout)
{
    std::vector<uint8_t> key(name.begin(), name.end());
    key.push_back(0);
    append_u64(key, frame::format_version);
    append_u64(key, uint64_t(st.st_size));
    append_u64(key, uint64_t(st.st_mtim.tv_sec));
    append_u64(key, uint64_t(st.st_mtim.tv_nsec));
    append_u64(key, uint64_t(layout.code));
    append_u64(key, layout.frame_bytes);
    append_u64(key, layout.block_data_frames);
    append_u64(key, layout.block_parity_frames);
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : key)
        h = (h ^ b) * 0x100000001B3ull;
    return uint32_t(h ^ (h >> 32));
}

} // namespace

struct Frame_source::Worker
{
    struct Slot
    {
        // Owner: loads (acquire); worker: stores (release) once payloads hold
        // the whole chunk, -1 before it rewrites them.
        std::atomic<int64_t> ready_chunk{-1};
        int64_t chunk = -1;            // worker only: chunk held or being coded
        std::vector<uint8_t> payloads; // the chunk's frame payloads in send order
    };

    // --- Set before the thread starts; read-only afterwards. The encoder's
    // const methods are called by the owner too; encode_chunk by the worker only.
    std::string path;
    struct stat initial
    {
    };
    std::unique_ptr<frame::Code_encoder> encoder;
    uint32_t payload_bytes = 0;
    std::function<void(uint32_t)> before_chunk;

    // --- Written by the owner, read by the worker.
    std::atomic<uint32_t> wanted_chunk{0}; // the chunk the owner sends (release):
                                           // slots of earlier chunks are free
    std::atomic<bool> stopping{false};     // at destruction

    // --- Written by the worker once, before the flag is set (release);
    // read by the owner after it sees the flag (acquire).
    std::atomic<bool> hash_known{false};
    frame::Sha256_digest hash{};
    std::atomic<bool> failed{false};
    std::string error; // why the file cannot be sent any more

    Slot slots[2]; // see Slot

    // The worker sleeps on wake when it has nothing to do. The owner never
    // takes lock: a notification that races with the worker going to sleep
    // is caught by the worker's periodic look at the file.
    std::mutex lock;
    std::condition_variable wake;

    // --- Worker thread only.
    int fd = -1;
    uint32_t next_chunk = 0; // next chunk to code
    uint64_t hashed_bytes = 0;
    std::unique_ptr<frame::Sha256> sha; // made on this thread: libcrypto starts slowly
    std::vector<uint8_t> piece;         // file bytes on their way to the hash
    std::string failure;                // reason of the last failed read

    std::thread thread;

    enum class Job
    {
        stop,
        code_chunk,
        hash_piece,
        check_file,
    };
    Slot* free_slot();
    Job next_job(Slot*& slot);
    void run();
    bool read_at(uint64_t offset, size_t bytes, uint8_t* dst);
    bool is_unchanged() const;
    bool hash_next_piece();
    bool has_bytes_past_end();
    void publish_error(std::string text);
};

// Worker thread.
void Frame_source::Worker::publish_error(std::string text)
{
    error = std::move(text);
    failed.store(true, std::memory_order_release);
}

// Worker thread. Reads exactly bytes bytes at offset, then checks that the
// file is still the one open() saw. False on failure (reason in failure) or
// when asked to stop (failure empty).
bool Frame_source::Worker::read_at(uint64_t offset, size_t bytes, uint8_t* dst)
{
    failure.clear();
    while (bytes > 0) {
        if (stopping.load(std::memory_order_relaxed))
            return false;
        ssize_t n = pread(fd, dst, std::min<size_t>(bytes, 1u << 20), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = cannot_read(path, errno);
            return false;
        }
        if (n == 0) {
            failure = cannot_send(path, "it changed while being sent");
            return false;
        }
        dst += n;
        offset += uint64_t(n);
        bytes -= size_t(n);
    }
    struct stat now
    {
    };
    if (fstat(fd, &now) != 0) {
        failure = cannot_read(path, errno);
        return false;
    }
    if (!same_file_state(now, initial)) {
        failure = cannot_send(path, "it changed while being sent");
        return false;
    }
    return true;
}

// Worker thread. The path still names a file of the size and modification
// time open() saw (a file replaced under the same name counts as changed).
bool Frame_source::Worker::is_unchanged() const
{
    struct stat now
    {
    };
    return stat(path.c_str(), &now) == 0 && same_file_state(now, initial);
}

// Worker thread. True when a read at the announced end still gives bytes.
bool Frame_source::Worker::has_bytes_past_end()
{
    uint8_t byte = 0;
    ssize_t n;
    do {
        n = pread(fd, &byte, 1, off_t(initial.st_size));
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

bool Frame_source::Worker::hash_next_piece()
{
    uint64_t size = uint64_t(initial.st_size);
    size_t bytes = size_t(std::min<uint64_t>(hash_piece_bytes, size - hashed_bytes));
    piece.resize(hash_piece_bytes);
    if (!read_at(hashed_bytes, bytes, piece.data()))
        return false;
    sha->update(piece.data(), bytes);
    hashed_bytes += bytes;
    if (hashed_bytes == size) {
        if (has_bytes_past_end()) {
            failure = cannot_send(path, "it changed while being sent");
            return false;
        }
        hash = sha->finish();
        hash_known.store(true, std::memory_order_release);
    }
    return true;
}

// Worker thread: a slot whose chunk the owner has left behind, if any.
Frame_source::Worker::Slot* Frame_source::Worker::free_slot()
{
    uint32_t wanted = wanted_chunk.load(std::memory_order_acquire);
    for (Slot& s : slots) {
        if (s.chunk < int64_t(wanted))
            return &s;
    }
    return nullptr;
}

// Worker thread: the next thing to do, sleeping while there is nothing. A
// chunk to code comes first; slot is then the slot to fill.
Frame_source::Worker::Job Frame_source::Worker::next_job(Slot*& slot)
{
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        if (stopping.load(std::memory_order_relaxed))
            return Job::stop;
        // A small file is hashed first: that takes a few milliseconds, and
        // then even the first header frames carry the hash.
        bool hash_first = uint64_t(initial.st_size) <= small_file_bytes;
        if (hash_first && !hash_known.load(std::memory_order_relaxed))
            return Job::hash_piece;
        if (next_chunk < encoder->chunk_count() && (slot = free_slot()) != nullptr)
            return Job::code_chunk;
        if (!hash_known.load(std::memory_order_relaxed))
            return Job::hash_piece;
        // Idle: look at the file now and then, so that a change after the
        // last read is reported too.
        if (wake.wait_for(hold, idle_check_period) == std::cv_status::timeout &&
            !stopping.load(std::memory_order_relaxed))
            return Job::check_file;
    }
}

void Frame_source::Worker::run()
{
    // Background work: let the sender's thread have the CPU first.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), worker_nice);
    // Non-blocking, and checked again after opening: a pipe put in the
    // file's place since open() looked must not stall the worker for good.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        publish_error(cannot_read(path, errno));
        return;
    }
    struct stat opened
    {
    };
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != initial.st_ino ||
        opened.st_dev != initial.st_dev) {
        publish_error(cannot_send(path, "it changed while being sent"));
        ::close(fd);
        return;
    }
    if (!stopping.load(std::memory_order_relaxed))
        sha = std::make_unique<frame::Sha256>();
    frame::File_reader reader = [this](uint64_t offset, size_t bytes, uint8_t* dst) {
        return read_at(offset, bytes, dst);
    };
    for (;;) {
        Slot* slot = nullptr;
        Job job = next_job(slot);
        if (job == Job::stop)
            break;
        bool ok = true;
        if (job == Job::code_chunk) {
            slot->ready_chunk.store(-1, std::memory_order_relaxed);
            slot->chunk = next_chunk;
            if (before_chunk)
                before_chunk(next_chunk);
            ok = encoder->encode_chunk(next_chunk, reader, slot->payloads);
            if (ok) {
                slot->ready_chunk.store(next_chunk, std::memory_order_release);
                next_chunk++;
            }
        } else if (job == Job::hash_piece) {
            ok = hash_next_piece();
        } else if (!is_unchanged()) {
            failure = cannot_send(path, "it changed while being sent");
            ok = false;
        }
        if (!ok) {
            if (!failure.empty())
                publish_error(failure);
            break;
        }
    }
    ::close(fd);
}

Frame_source::Frame_source(Source_options options) : options_(options) {}

// Owner thread. Stops the worker and waits for it. The worker looks at its
// stop flag between reads of at most 1 MiB and between steps of the coding,
// so the wait is one read or one coset's parity at most. A worker left running past its owner could
// still be inside libcrypto or the C library when the process exits and tears them down.
Frame_source::~Frame_source()
{
    if (!worker_ || !worker_->thread.joinable())
        return;
    {
        // Under the worker's lock, so the wake-up cannot fall between its
        // look at the flag and its sleep.
        std::lock_guard<std::mutex> hold(worker_->lock);
        worker_->stopping.store(true);
    }
    worker_->wake.notify_all();
    worker_->thread.join();
}

void Frame_source::open(std::string const& name, std::string const& dir, int capacity,
                        double error_fraction)
{
    // An absolute name comes with an empty dir; "//name" would work too, but
    // reads badly in a message.
    path_ = dir.empty() && !name.empty() && name[0] == '/' ? name : dir + "/" + name;
    header_.name = last_component(name);
    struct stat st
    {
    };
    if (stat(path_.c_str(), &st) != 0) {
        error_ = cannot_read(path_, errno);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        error_ = cannot_read(path_, EISDIR);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        error_ = cannot_send(path_, "not a regular file");
        return;
    }
    std::string why;
    uint32_t frame_bytes = uint32_t(std::clamp(capacity, min_capacity, max_capacity));
    auto layout = frame::plan_layout(uint64_t(st.st_size), frame_bytes, error_fraction,
                                     options_.block_budget_bytes, &why);
    if (!layout) {
        error_ = cannot_send(path_, why);
        return;
    }
    layout_ = *layout;
    transfer_id_ = derive_transfer_id(header_.name, st, layout_);
    header_.transfer_id = transfer_id_;
    header_.layout = layout_;
    data_phase_frames_ = int(frame::data_phase_frames(layout_.coded_frames));
    pass_ = options_.pass_of ? options_.pass_of(transfer_id_) : 0;

    worker_ = std::make_shared<Worker>();
    worker_->path = path_;
    worker_->initial = st;
    worker_->encoder = frame::make_encoder(layout_, pass_, &worker_->stopping);
    worker_->before_chunk = options_.before_chunk;
    worker_->payload_bytes = layout_.payload_bytes();
    worker_->thread = std::thread([w = worker_] { w->run(); });
}

Pull_result Frame_source::next(std::vector<uint8_t>& frame, std::string* error)
{
    if (!worker_ && error_.empty())
        error_ = "no file to send";
    bool ended = !header_phase_ && position_ >= uint32_t(data_phase_frames_);
    if (error_.empty() && !ended && worker_->failed.load(std::memory_order_acquire))
        error_ = worker_->error;
    if (!error_.empty()) {
        if (error)
            *error = error_;
        return Pull_result::error;
    }
    if (header_phase_)
        return header_frame(frame);
    if (ended)
        return Pull_result::end;
    uint32_t p = position_;
    if (p % header_copy_period == 0) {
        position_++;
        return header_frame(frame);
    }
    if (data_frame(p - p / header_copy_period - 1, frame)) {
        position_++;
        return Pull_result::frame;
    }
    stall_frames_++;
    return header_frame(frame);
}

bool Frame_source::is_hash_known() const
{
    return worker_ && worker_->hash_known.load(std::memory_order_acquire);
}

Pull_result Frame_source::header_frame(std::vector<uint8_t>& frame)
{
    if (!header_.hash_known && is_hash_known()) {
        header_.hash_known = true;
        header_.sha256 = worker_->hash;
        header_bytes_.clear();
    }
    if (header_bytes_.empty())
        header_bytes_ = frame::build_header_frame(header_);
    frame = header_bytes_;
    return Pull_result::frame;
}

// Owner thread; never takes a lock. The slot of the wanted chunk is not
// touched by the worker until the owner moves past that chunk, so its
// payloads are read freely once it is seen ready. False, with nothing
// written, when the chunk is still not ready after max_wait_ms.
bool Frame_source::data_frame(uint32_t position, std::vector<uint8_t>& frame)
{
    Worker& w = *worker_;
    uint32_t chunk = w.encoder->chunk_of_frame(position);
    if (int64_t(chunk) != current_chunk_) {
        current_chunk_ = chunk;
        current_slot_ = nullptr;
        w.wanted_chunk.store(chunk, std::memory_order_release);
        w.wake.notify_all();
    }
    auto find_ready = [&]() -> uint8_t const* {
        for (Worker::Slot const& s : w.slots) {
            if (s.ready_chunk.load(std::memory_order_acquire) == int64_t(chunk))
                return s.payloads.data();
        }
        return nullptr;
    };
    for (int waited_ms = 0; !current_slot_; waited_ms++) {
        current_slot_ = find_ready();
        if (current_slot_ || waited_ms >= options_.max_wait_ms ||
            w.failed.load(std::memory_order_relaxed))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!current_slot_)
        return false;
    size_t local = position - w.encoder->chunk_first_frame(chunk);
    frame::build_data_frame(transfer_id_, w.encoder->frame_index(position),
                            current_slot_ + local * w.payload_bytes, w.payload_bytes, frame);
    return true;
}

} // namespace qrbeam::framegen
