// SPDX-License-Identifier: MIT
// Frame_source and its worker thread. The worker does, in this order of
// priority: code the group the owner needs next (at most two groups are
// held: the one being sent and the one after it), then hash the whole file,
// a chunk at a time so that a group request never waits long behind it.
// Every read is followed by an fstat: a size or modification time that
// differs from the one open() saw means the file changed, and the source
// ends with an error rather than send frames that disagree with the hash.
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
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qrbeam::framegen {

namespace {

constexpr int min_capacity = 95;
constexpr int max_capacity = 1205;
constexpr size_t hash_chunk_bytes = 1u << 20;
constexpr auto idle_check_period = std::chrono::milliseconds(200);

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
// pass of a looping run, and every run, sends one transfer.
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
    append_u64(key, layout.group_blocks);
    frame::Sha256_digest d = frame::sha256_of(key.data(), key.size());
    return uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
}

} // namespace

struct Frame_source::Worker
{
    struct Slot
    {
        int64_t group = -1;            // group held or being coded; -1: none
        bool ready = false;            // payloads hold the whole group
        std::vector<uint8_t> payloads; // the group's frame payloads in send order
    };

    // --- Set before the thread starts; read-only afterwards. The encoder's
    // const methods are called by the owner too; encode_group by the worker only.
    std::string path;
    struct stat initial
    {
    };
    std::unique_ptr<frame::Code_encoder> encoder;
    uint32_t payload_bytes = 0;

    // --- Guarded by lock: written by either thread as noted.
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;         // owner, at destruction
    uint32_t wanted_group = 0; // owner: the group it sends; slots of earlier groups are free
    Slot slots[2];             // worker fills a free slot, then sets ready
    bool hash_known = false;   // worker, once the whole file is hashed
    frame::Sha256_digest hash{};
    std::string error; // worker, once: why the file cannot be sent any more

    std::atomic<bool> stopping{false}; // owner: mirror of stop for the read loop

    // --- Worker thread only.
    int fd = -1;
    uint32_t next_group = 0; // next group to code
    uint64_t hashed_bytes = 0;
    bool hash_done = false;
    frame::Sha256 sha;
    std::vector<uint8_t> chunk;
    std::string failure; // reason of the last failed read

    std::thread thread;

    enum class Job
    {
        stop,
        code_group,
        hash_chunk,
        check_file,
    };
    Job next_job(std::unique_lock<std::mutex>& hold, Slot*& slot);
    void run();
    bool read_at(uint64_t offset, size_t bytes, uint8_t* dst);
    bool is_unchanged() const;
    bool hash_next_chunk();
    void publish_error(std::string text);
};

void Frame_source::Worker::publish_error(std::string text)
{
    std::lock_guard<std::mutex> hold(lock);
    if (error.empty())
        error = std::move(text);
    wake.notify_all();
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

bool Frame_source::Worker::hash_next_chunk()
{
    uint64_t size = uint64_t(initial.st_size);
    size_t bytes = size_t(std::min<uint64_t>(hash_chunk_bytes, size - hashed_bytes));
    chunk.resize(hash_chunk_bytes);
    if (!read_at(hashed_bytes, bytes, chunk.data()))
        return false;
    sha.update(chunk.data(), bytes);
    hashed_bytes += bytes;
    if (hashed_bytes == size) {
        frame::Sha256_digest digest = sha.finish();
        std::lock_guard<std::mutex> hold(lock);
        hash = digest;
        hash_known = true;
        hash_done = true;
    }
    return true;
}

// Worker thread, lock held: the next thing to do, waiting while there is
// nothing. A group to code comes first; slot is then the slot to fill.
Frame_source::Worker::Job Frame_source::Worker::next_job(std::unique_lock<std::mutex>& hold,
                                                         Slot*& slot)
{
    for (;;) {
        if (stop)
            return Job::stop;
        if (next_group < encoder->group_count()) {
            for (Slot& s : slots) {
                if (s.group < int64_t(wanted_group))
                    slot = &s;
            }
            if (slot) {
                slot->group = next_group;
                slot->ready = false;
                return Job::code_group;
            }
        }
        if (!hash_done)
            return Job::hash_chunk;
        // Idle: look at the file now and then, so that a change after the
        // last read is reported too.
        if (wake.wait_for(hold, idle_check_period) == std::cv_status::timeout && !stop)
            return Job::check_file;
    }
}

void Frame_source::Worker::run()
{
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        publish_error(cannot_read(path, errno));
        return;
    }
    frame::File_reader reader = [this](uint64_t offset, size_t bytes, uint8_t* dst) {
        return read_at(offset, bytes, dst);
    };
    for (;;) {
        Slot* slot = nullptr;
        Job job;
        {
            std::unique_lock<std::mutex> hold(lock);
            job = next_job(hold, slot);
        }
        bool ok = true;
        switch (job) {
        case Job::stop:
            break;
        case Job::code_group:
            ok = encoder->encode_group(next_group, reader, slot->payloads);
            break;
        case Job::hash_chunk:
            ok = hash_next_chunk();
            break;
        case Job::check_file:
            if (!is_unchanged()) {
                failure = cannot_send(path, "it changed while being sent");
                ok = false;
            }
            break;
        }
        if (job == Job::stop)
            break;
        if (!ok) {
            if (!failure.empty())
                publish_error(failure);
            break;
        }
        if (job == Job::code_group) {
            std::lock_guard<std::mutex> hold(lock);
            slot->ready = true;
            next_group++;
            wake.notify_all();
        }
    }
    ::close(fd);
}

Frame_source::Frame_source(Source_options options) : options_(options) {}

Frame_source::~Frame_source()
{
    if (worker_ && worker_->thread.joinable()) {
        {
            std::lock_guard<std::mutex> hold(worker_->lock);
            worker_->stop = true;
            worker_->stopping = true;
            worker_->wake.notify_all();
        }
        worker_->thread.join();
    }
}

void Frame_source::open(std::string const& name, std::string const& dir, int capacity,
                        double error_fraction)
{
    path_ = dir + "/" + name;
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
                                     options_.group_budget_bytes, &why);
    if (!layout) {
        error_ = cannot_send(path_, why);
        return;
    }
    layout_ = *layout;
    transfer_id_ = derive_transfer_id(header_.name, st, layout_);
    header_.transfer_id = transfer_id_;
    header_.layout = layout_;
    uint32_t runs = std::max<uint32_t>(1, (layout_.coded_frames + header_copy_period - 2) /
                                              (header_copy_period - 1));
    data_phase_frames_ = int(layout_.coded_frames + runs);

    worker_ = std::make_unique<Worker>();
    worker_->path = path_;
    worker_->initial = st;
    worker_->encoder = frame::make_encoder(layout_);
    worker_->payload_bytes = layout_.payload_bytes();
    worker_->thread = std::thread([w = worker_.get()] { w->run(); });
}

Pull_result Frame_source::next(std::vector<uint8_t>& frame, std::string* error)
{
    if (!worker_ && error_.empty())
        error_ = "no file to send";
    std::string const* reason = error_.empty() ? nullptr : &error_;
    std::string worker_error;
    if (!reason && !(header_phase_ == false && position_ >= uint32_t(data_phase_frames_))) {
        std::lock_guard<std::mutex> hold(worker_->lock);
        worker_error = worker_->error;
        if (!worker_error.empty())
            reason = &worker_error;
    }
    if (reason) {
        if (error)
            *error = *reason;
        return Pull_result::error;
    }
    if (header_phase_)
        return header_frame(frame);
    if (position_ >= uint32_t(data_phase_frames_))
        return Pull_result::end;
    uint32_t p = position_;
    if (p % header_copy_period == 0) {
        position_++;
        return header_frame(frame);
    }
    Pull_result r = data_frame(p - p / header_copy_period - 1, frame);
    if (r == Pull_result::frame)
        position_++;
    return r;
}

bool Frame_source::is_hash_known() const
{
    if (!worker_)
        return false;
    std::lock_guard<std::mutex> hold(worker_->lock);
    return worker_->hash_known;
}

Pull_result Frame_source::header_frame(std::vector<uint8_t>& frame)
{
    if (header_bytes_.empty() || !header_bytes_hash_known_) {
        std::lock_guard<std::mutex> hold(worker_->lock);
        header_.hash_known = worker_->hash_known;
        header_.sha256 = worker_->hash;
    }
    if (header_bytes_.empty() || header_.hash_known != header_bytes_hash_known_) {
        header_bytes_ = frame::build_header_frame(header_);
        header_bytes_hash_known_ = header_.hash_known;
    }
    frame = header_bytes_;
    return Pull_result::frame;
}

// Owner thread. The slot of the wanted group is never touched by the worker,
// so its payloads are read without the lock once seen ready.
Pull_result Frame_source::data_frame(uint32_t index, std::vector<uint8_t>& frame)
{
    Worker& w = *worker_;
    uint32_t group = w.encoder->group_of_frame(index);
    uint8_t const* payload = nullptr;
    {
        std::unique_lock<std::mutex> hold(w.lock);
        if (w.wanted_group != group) {
            w.wanted_group = group;
            w.wake.notify_all();
        }
        auto find_ready = [&] {
            for (Worker::Slot& s : w.slots) {
                if (s.group == int64_t(group) && s.ready)
                    return &s;
            }
            return static_cast<Worker::Slot*>(nullptr);
        };
        Worker::Slot* slot = find_ready();
        if (!slot) {
            w.wake.wait_for(hold, std::chrono::milliseconds(options_.max_wait_ms),
                            [&] { return find_ready() || !w.error.empty(); });
            slot = find_ready();
        }
        if (slot) {
            size_t local = index - w.encoder->group_first_frame(group);
            payload = slot->payloads.data() + local * w.payload_bytes;
        }
    }
    if (!payload) {
        stall_frames_++;
        return header_frame(frame);
    }
    frame::build_data_frame(transfer_id_, index, payload, w.payload_bytes, frame);
    return Pull_result::frame;
}

} // namespace qrbeam::framegen
