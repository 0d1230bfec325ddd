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
// A file to compress is read once for both the hash and the zstd stream;
// if the owner settles on raw before that pass ends, the pass goes on as
// the hash alone.
// The worker runs at a lower priority than the sender's thread once it has
// coded the first chunk: what the first frames wait for runs at the same.
#include "framegen/frame_source.h"

#include "erasure/erasure_code.h"
#include "format/sender_settings.h"
#include "format/sha256.h"
#include "framegen/zstd_compress.h"

#include <algorithm>
#include <atomic>
#include <cassert>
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
#include <utility>

namespace qrbeam::framegen {

namespace {

constexpr size_t hash_piece_bytes = 256u << 10;
// Smaller while compressing: a piece at level 19 is tens of milliseconds,
// the longest the destructor waits.
constexpr size_t compress_piece_bytes = 64u << 10;
constexpr uint64_t small_file_bytes = 4u << 20; // hashed before any chunk is coded
// Points of the block's cycle coded at a time for header frames' slices.
constexpr uint32_t batch_points = 32;
// Files whose coding the first pull waits for (settle_wait_ms at most): the
// compression of the level-19 tier takes tens of milliseconds.
constexpr uint64_t quick_settle_bytes = 512u << 10;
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

// Same name, size, modification time, settings and coding give the same id,
// so every pass of a looping run, and every run, sends one transfer; a file
// sent raw once and compressed another time (a header phase too short to
// compress it) gives two. FNV-1a over the key, folded to 32 bits: cheap, and
// no crypto library start-up on the sender's thread.
uint32_t derive_transfer_id(std::string const& name, struct stat const& st,
                            format::Code_layout const& layout, bool zstd)
{
    std::vector<uint8_t> key(name.begin(), name.end());
    key.push_back(0);
    append_u64(key, format::format_version);
    append_u64(key, uint64_t(st.st_size));
    append_u64(key, uint64_t(st.st_mtim.tv_sec));
    append_u64(key, uint64_t(st.st_mtim.tv_nsec));
    append_u64(key, uint64_t(layout.code));
    append_u64(key, layout.frame_bytes);
    append_u64(key, layout.block_data_frames);
    append_u64(key, layout.block_parity_frames);
    append_u64(key, zstd ? layout.file_bytes : 0);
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
    // A batch of header slices: batch_points points of the block's cycle.
    struct Batch
    {
        // Owner: loads (acquire); worker: stores (release) once first_place
        // and payloads are set, -1 before it rewrites them.
        std::atomic<int64_t> ready_batch{-1};
        int64_t batch = -1;            // worker only: batch held or being coded
        uint64_t first_place = 0;      // the place of its first point
        std::vector<uint8_t> payloads; // the points' payloads in cycle order
    };

    // --- Set before the thread starts; read-only afterwards.
    std::string path;
    struct stat initial
    {
    };
    uint32_t payload_bytes = 0;
    int zstd_level = 0; // > 0: compress the file first, at this level
    std::function<void(uint32_t)> before_chunk;
    std::function<void()> before_compress_piece;

    // --- Set by the owner before it sets coding_ready (release), or before
    // the thread starts; read-only afterwards. The encoder's const methods
    // are called by the owner too; encode_chunk by the worker only.
    std::unique_ptr<erasure::Code_encoder> encoder;
    bool send_zstd = false;    // the coded stream is `stream`, not the file
    uint64_t stream_bytes = 0; // its size as the header announces it
    bool has_slices = false;   // header frames carry slices: code batches
    uint32_t transfer_id = 0;  // for take_places
    std::atomic<bool> coding_ready{false};
    // Places of the block's cycle: the source's options, or a count of its own.
    std::function<uint64_t(uint32_t, uint64_t)> take_places;
    std::atomic<uint64_t> own_places{0};

    // --- Compression. The worker fills stream and then sets compressed
    // (release); from then on nobody writes stream: the owner reads its size
    // to settle the coding, and the worker reads it when it codes chunks of
    // a zstd coding (send_zstd). Once the owner has set coding_ready without
    // send_zstd, the worker may free it.
    enum Compression : int
    {
        compressing,
        compressed,
        not_compressed, // no try, gave up, or the file failed
    };
    std::atomic<int> compression{not_compressed};
    std::vector<uint8_t> stream;

    // --- Written by the owner, read by the worker.
    std::atomic<uint32_t> wanted_chunk{0}; // the chunk the owner sends (release):
                                           // slots of earlier chunks are free
    std::atomic<uint32_t> wanted_batch{0}; // likewise the batch of slices it sends
    std::atomic<bool> stopping{false};     // at destruction

    // --- Written by the worker once, before the flag is set (release);
    // read by the owner after it sees the flag (acquire).
    std::atomic<bool> hash_known{false};
    format::Sha256_digest hash{};
    std::atomic<bool> failed{false};
    std::string error; // why the file cannot be sent any more

    Slot slots[2];    // see Slot
    Batch batches[2]; // see Batch

    // The worker sleeps on wake when it has nothing to do, and holds lock
    // only while it picks its next job. The owner takes lock where a lost
    // wake-up would cost: when it settles the coding (start_coding) and when
    // it stops the worker (the destructor). Its pulls notify without it; a
    // notification that races with the worker going to sleep is caught by the
    // worker's periodic look at the file (idle_check_period).
    std::mutex lock;
    std::condition_variable wake;

    // --- Worker thread only.
    int fd = -1;
    uint32_t next_chunk = 0; // next chunk to code
    uint32_t next_batch = 0; // next batch of slices to code
    uint64_t hashed_bytes = 0;
    std::unique_ptr<format::Sha256> sha;     // made on this thread: libcrypto starts slowly
    std::vector<uint8_t> piece;              // file bytes on their way to the hash
    std::string failure;                     // reason of the last failed read
    std::unique_ptr<Zstd_deflater> deflater; // while compressing

    std::thread thread;

    enum class Job
    {
        stop,
        compress_piece,
        code_chunk,
        code_batch,
        hash_piece,
        check_file,
        stream_lost,
    };
    Slot* free_slot();
    Batch* free_batch();
    Job next_job(Slot*& slot, Batch*& batch);
    bool code_batch(Batch& b, erasure::File_reader const& reader);
    void run();
    bool read_at(uint64_t offset, size_t bytes, uint8_t* dst);
    bool is_unchanged() const;
    bool hash_next_piece(size_t piece_bytes);
    void stop_compressing();
    bool read_stream(uint64_t offset, size_t bytes, uint8_t* dst) const;
    bool has_bytes_past_end();
    void publish_error(std::string text);
};

// Worker thread.
void Frame_source::Worker::publish_error(std::string text)
{
    stop_compressing();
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

// Worker thread. Reads and hashes the next piece of at most piece_bytes,
// also into the zstd stream while compressing; publishes the hash after the
// last one.
bool Frame_source::Worker::hash_next_piece(size_t piece_bytes)
{
    uint64_t size = uint64_t(initial.st_size);
    size_t bytes = size_t(std::min<uint64_t>(piece_bytes, size - hashed_bytes));
    piece.resize(piece_bytes);
    if (!read_at(hashed_bytes, bytes, piece.data()))
        return false;
    sha->update(piece.data(), bytes);
    hashed_bytes += bytes;
    if (deflater && !deflater->add(piece.data(), bytes, hashed_bytes == size))
        stop_compressing(); // the stream would not be shorter than the file
    if (hashed_bytes == size) {
        if (has_bytes_past_end()) {
            failure = cannot_send(path, "it changed while being sent");
            return false;
        }
        // The stream first: an owner that sees the hash sees it too.
        if (deflater) {
            stream = std::move(deflater->stream());
            deflater.reset();
            compression.store(compressed, std::memory_order_release);
        }
        hash = sha->finish();
        hash_known.store(true, std::memory_order_release);
    }
    return true;
}

// Worker thread: no zstd stream after all.
void Frame_source::Worker::stop_compressing()
{
    deflater.reset();
    int expected = compressing;
    compression.compare_exchange_strong(expected, not_compressed, std::memory_order_release,
                                        std::memory_order_relaxed);
}

// Worker thread: the File_reader of a zstd stream.
bool Frame_source::Worker::read_stream(uint64_t offset, size_t bytes, uint8_t* dst) const
{
    if (offset > stream.size() || bytes > stream.size() - offset)
        return false;
    std::memcpy(dst, stream.data() + offset, bytes);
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

// Worker thread: a batch slot the owner has left behind, if any.
Frame_source::Worker::Batch* Frame_source::Worker::free_batch()
{
    uint32_t wanted = wanted_batch.load(std::memory_order_acquire);
    for (Batch& b : batches) {
        if (b.batch < int64_t(wanted))
            return &b;
    }
    return nullptr;
}

// Worker thread: the next thing to do, sleeping while there is nothing. The
// batch of slices the owner waits for comes first, then a chunk to code
// (slot is the slot to fill), then the batch after it (batch is the slot).
Frame_source::Worker::Job Frame_source::Worker::next_job(Slot*& slot, Batch*& batch)
{
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        if (stopping.load(std::memory_order_relaxed))
            return Job::stop;
        bool ready = coding_ready.load(std::memory_order_acquire);
        if (deflater && ready && !send_zstd)
            stop_compressing(); // the owner settled on raw first
        if (deflater)
            return Job::compress_piece;
        if (ready && send_zstd &&
            (compression.load(std::memory_order_relaxed) != compressed ||
             stream.size() != stream_bytes))
            return Job::stream_lost; // not the stream an earlier pass announced
        if (ready && !send_zstd && !stream.empty())
            stream = {};
        // A small file is hashed first: that takes a few milliseconds, and
        // then even the first header frames carry the hash.
        bool hash_first = uint64_t(initial.st_size) <= small_file_bytes;
        if (hash_first && !hash_known.load(std::memory_order_relaxed))
            return Job::hash_piece;
        uint32_t wanted = wanted_batch.load(std::memory_order_acquire);
        if (ready && has_slices && next_batch == wanted && (batch = free_batch()) != nullptr)
            return Job::code_batch;
        if (ready && next_chunk < encoder->chunk_count() && (slot = free_slot()) != nullptr)
            return Job::code_chunk;
        if (ready && has_slices && next_batch <= wanted + 1 && (batch = free_batch()) != nullptr)
            return Job::code_batch;
        if (!hash_known.load(std::memory_order_relaxed))
            return Job::hash_piece;
        // Idle: look at the file now and then, so that a change after the
        // last read is reported too.
        if (wake.wait_for(hold, idle_check_period) == std::cv_status::timeout &&
            !stopping.load(std::memory_order_relaxed))
            return Job::check_file;
    }
}

// Worker thread: codes the next batch of slices into b.
bool Frame_source::Worker::code_batch(Batch& b, erasure::File_reader const& reader)
{
    b.ready_batch.store(-1, std::memory_order_relaxed);
    b.batch = next_batch;
    b.first_place =
        take_places ? take_places(transfer_id, batch_points) : own_places.fetch_add(batch_points);
    if (!encoder->encode_places(b.first_place, batch_points, reader, b.payloads))
        return false;
    b.ready_batch.store(next_batch, std::memory_order_release);
    next_batch++;
    return true;
}

void Frame_source::Worker::run()
{
    // Background work: let the sender's thread have the CPU first; but what
    // the sender's frames wait for (the hash, the compression that settles
    // the coding, the first slices, the first chunk) runs at the sender's
    // own priority. At a lower one, on a busy machine, a compression of tens
    // of milliseconds took longer than the header phase, and the first chunk
    // came hundreds of milliseconds into the data phase.
    bool lowered = false;
    auto lower_priority = [&] {
        if (!std::exchange(lowered, true))
            setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), worker_nice);
    };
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
        sha = std::make_unique<format::Sha256>();
    if (compression.load(std::memory_order_relaxed) == compressing)
        deflater = std::make_unique<Zstd_deflater>(zstd_level, uint64_t(initial.st_size),
                                                   uint64_t(initial.st_size) - 1);
    erasure::File_reader reader = [this](uint64_t offset, size_t bytes, uint8_t* dst) {
        return send_zstd ? read_stream(offset, bytes, dst) : read_at(offset, bytes, dst);
    };
    for (;;) {
        Slot* slot = nullptr;
        Batch* batch = nullptr;
        Job job = next_job(slot, batch);
        if (job == Job::stop)
            break;
        bool ok = true;
        if (job == Job::check_file || (job == Job::code_chunk && next_chunk > 0))
            lower_priority();
        if (job == Job::code_batch) {
            ok = code_batch(*batch, reader);
        } else if (job == Job::stream_lost) {
            failure = cannot_send(path, "it changed while being sent");
            ok = false;
        } else if (job == Job::code_chunk) {
            slot->ready_chunk.store(-1, std::memory_order_relaxed);
            slot->chunk = next_chunk;
            if (before_chunk)
                before_chunk(next_chunk);
            ok = encoder->encode_chunk(next_chunk, reader, slot->payloads);
            if (ok) {
                slot->ready_chunk.store(next_chunk, std::memory_order_release);
                next_chunk++;
            }
        } else if (job == Job::compress_piece) {
            if (before_compress_piece)
                before_compress_piece();
            ok = hash_next_piece(compress_piece_bytes);
        } else if (job == Job::hash_piece) {
            ok = hash_next_piece(hash_piece_bytes);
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
    stop_compressing();
    ::close(fd);
}

Frame_source::Frame_source(Source_options options) : options_(options) {}

// Owner thread. Stops the worker and waits for it. The worker looks at its
// stop flag between reads of at most 1 MiB, between pieces of a file it
// compresses and between steps of the coding, so the wait is one read, one
// piece's compression (tens of milliseconds at level 19) or one step of the
// coding at most. A worker left running past its owner could still be inside
// libcrypto or the C library when the process exits and tears them down.
Frame_source::~Frame_source()
{
    assert(is_owner_thread() && "a Frame_source ends on the thread that made it");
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
    assert(is_owner_thread() && "Frame_source::open off its owner thread");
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
    uint32_t frame_bytes = uint32_t(
        std::clamp(capacity, format::sender_frame_capacity.min, format::sender_frame_capacity.max));
    error_fraction_ = error_fraction;
    auto layout = format::plan_layout(uint64_t(st.st_size), frame_bytes, error_fraction,
                                      options_.block_budget_bytes, &why);
    if (!layout) {
        error_ = cannot_send(path_, why);
        return;
    }
    raw_layout_ = *layout;
    stat_ = st;
    worker_ = std::make_shared<Worker>();
    worker_->path = path_;
    worker_->initial = st;
    worker_->before_chunk = options_.before_chunk;
    worker_->before_compress_piece = options_.before_compress_piece;
    worker_->payload_bytes = raw_layout_.payload_bytes();
    worker_->take_places = options_.take_places;
    raw_id_ = derive_transfer_id(header_.name, stat_, raw_layout_, false);
    int level = zstd_level_for(raw_layout_.file_bytes, raw_layout_.payload_bytes());
    std::optional<uint64_t> settled;
    if (level > 0 && options_.recall_coding)
        settled = options_.recall_coding(raw_id_);
    if (level > 0 && settled.value_or(1) > 0) {
        worker_->zstd_level = level;
        worker_->compression.store(Worker::compressing, std::memory_order_relaxed);
    }
    if (level > 0 && !settled) {
        header_.layout_pending = true;
        header_.original_bytes = raw_layout_.file_bytes;
        header_.layout.frame_bytes = raw_layout_.frame_bytes;
        layout_ = header_.layout;
        // The id the raw file would have: the pending header frames carry it.
        transfer_id_ = raw_id_;
        header_.transfer_id = transfer_id_;
    } else if (settled.value_or(0) > 0) {
        // Compressed on an earlier pass: the same stream comes again.
        auto zstd = format::plan_layout(*settled, raw_layout_.frame_bytes, error_fraction,
                                        options_.block_budget_bytes, nullptr);
        start_coding(zstd ? *zstd : raw_layout_, bool(zstd));
    } else {
        start_coding(raw_layout_, false);
    }
    worker_->thread = std::thread([w = worker_] { w->run(); });
}

// Owner thread. Settles the coding once the worker is done compressing, or
// when `now` (the data phase is about to start) whatever the worker's state:
// raw unless a finished zstd stream saves enough frames.
void Frame_source::settle_coding(bool now)
{
    if (coding_settled_ || !worker_)
        return;
    int compression = worker_->compression.load(std::memory_order_acquire);
    if (compression == Worker::compressing && !now)
        return;
    if (compression == Worker::compressed) {
        auto zstd = format::plan_layout(worker_->stream.size(), raw_layout_.frame_bytes,
                                        error_fraction_, options_.block_budget_bytes, nullptr);
        if (zstd && is_zstd_worth_it(format::data_phase_frames(raw_layout_.coded_frames),
                                     format::data_phase_frames(zstd->coded_frames))) {
            start_coding(*zstd, true);
            if (options_.remember_coding)
                options_.remember_coding(raw_id_, zstd->file_bytes);
            return;
        }
    }
    start_coding(raw_layout_, false);
    if (options_.remember_coding)
        options_.remember_coding(raw_id_, 0);
}

// Owner thread: the coded stream is layout's, the file's zstd stream or the
// file itself. Hands the encoder to the worker.
void Frame_source::start_coding(format::Code_layout const& layout, bool zstd)
{
    layout_ = layout;
    transfer_id_ = derive_transfer_id(header_.name, stat_, layout_, zstd);
    header_.transfer_id = transfer_id_;
    header_.layout = layout_;
    header_.zstd = zstd;
    header_.layout_pending = false;
    header_.original_bytes = raw_layout_.file_bytes;
    data_phase_frames_ = int(format::data_phase_frames(layout_.coded_frames));
    coding_settled_ = true;
    // A file of one block takes its data-phase points from the block's cycle
    // first; its header slices take the places after them.
    uint64_t first_place = 0;
    if (layout_.blocks == 1) {
        uint64_t count = layout_.coded_frames;
        first_place = options_.take_places ? options_.take_places(transfer_id_, count)
                                           : worker_->own_places.fetch_add(count);
        pass_ = first_place / count;
    } else {
        pass_ = options_.pass_of ? options_.pass_of(transfer_id_) : 0;
    }
    worker_->encoder = erasure::make_encoder(layout_, layout_.blocks == 1 ? 0 : pass_,
                                             &worker_->stopping, first_place);
    worker_->send_zstd = zstd;
    worker_->stream_bytes = zstd ? layout_.file_bytes : 0;
    worker_->transfer_id = transfer_id_;
    slice_groups_ = layout_.blocks == 1 ? format::live_slice_groups(layout_) : 0;
    worker_->has_slices = slice_groups_ > 0;
    {
        // Once per file, unlike the pulls: under the worker's lock, so the
        // wake-up cannot fall between its look at the flag and its sleep,
        // and the first chunk is coded at once. The worker holds the lock
        // only to pick its next job.
        std::lock_guard<std::mutex> hold(worker_->lock);
        worker_->coding_ready.store(true, std::memory_order_release);
    }
    worker_->wake.notify_all();
}

void Frame_source::end_header_phase()
{
    assert(is_owner_thread() && "Frame_source::end_header_phase off its owner thread");
    settle_coding(true);
    header_phase_ = false;
}

Pull_result Frame_source::next(std::vector<uint8_t>& frame, std::string* error)
{
    assert(is_owner_thread() && "Frame_source::next off its owner thread");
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
    if (header_phase_) {
        if (first_pull_)
            wait_for_first_frame();
        settle_coding(false);
        return header_frame(frame);
    }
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

// Owner thread: the first pull of a small file waits, settle_wait_ms at
// most, for its coding to settle and its first slices, so that the very
// first header frame can carry them.
void Frame_source::wait_for_first_frame()
{
    first_pull_ = false;
    if (raw_layout_.file_bytes > quick_settle_bytes)
        return;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.settle_wait_ms);
    while (std::chrono::steady_clock::now() < deadline &&
           !worker_->failed.load(std::memory_order_acquire)) {
        settle_coding(false);
        uint64_t first_place = 0;
        if (coding_settled_ && (slice_groups_ == 0 || batch_payloads(first_place)))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Owner thread: tells the worker what the owner has moved on to, under its
// lock so that the wake-up cannot fall between the worker's look and its
// sleep. Once a chunk or a batch: one pull in hundreds.
void Frame_source::want(std::atomic<uint32_t>& wanted, uint32_t value)
{
    {
        std::lock_guard<std::mutex> hold(worker_->lock);
        wanted.store(value, std::memory_order_release);
    }
    worker_->wake.notify_all();
}

// Owner thread: the payloads of the batch being sent and its first place,
// null while the worker has not coded it.
uint8_t const* Frame_source::batch_payloads(uint64_t& first_place)
{
    for (Worker::Batch const& b : worker_->batches) {
        if (b.ready_batch.load(std::memory_order_acquire) == int64_t(batch_)) {
            first_place = b.first_place;
            return b.payloads.data();
        }
    }
    return nullptr;
}

// Owner thread: puts the next slices that fit into header, from the batch
// being sent; none while that batch is not coded yet.
void Frame_source::add_slices(format::Header& header)
{
    header.slices.clear();
    uint64_t first_place = 0;
    uint8_t const* payloads = slice_groups_ ? batch_payloads(first_place) : nullptr;
    if (!payloads)
        return;
    uint32_t payload = layout_.payload_bytes(), groups = slice_groups_;
    uint64_t cycle = format::Block_map(layout_).block_cycle(0);
    size_t room = format::slice_room(
        layout_, format::truncate_name(header.name, format::name_room(layout_.frame_bytes)).size());
    header.first_slice = uint32_t((first_place % cycle) * groups + batch_slice_);
    uint32_t width = format::slice_symbols(payload) * 2;
    for (; batch_slice_ < batch_points * groups; batch_slice_++) {
        uint32_t point = batch_slice_ / groups, group = batch_slice_ % groups;
        uint32_t bytes = format::slice_bytes(payload, group);
        if (header.slices.size() + bytes > room)
            break;
        uint8_t const* from = payloads + size_t(point) * payload + size_t(group) * width;
        header.slices.insert(header.slices.end(), from, from + bytes);
    }
    if (batch_slice_ == batch_points * groups) {
        batch_++;
        batch_slice_ = 0;
        want(worker_->wanted_batch, batch_);
    }
}

Pull_result Frame_source::header_frame(std::vector<uint8_t>& frame)
{
    if (!header_.hash_known && !header_.layout_pending && is_hash_known()) {
        header_.hash_known = true;
        header_.sha256 = worker_->hash;
    }
    if (coding_settled_)
        add_slices(header_);
    frame = format::build_header_frame(header_);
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
        want(w.wanted_chunk, chunk);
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
    format::build_data_frame(transfer_id_, w.encoder->frame_index(position),
                             current_slot_ + local * w.payload_bytes, w.payload_bytes, frame);
    return true;
}

} // namespace qrbeam::framegen
