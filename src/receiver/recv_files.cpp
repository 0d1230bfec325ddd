// SPDX-License-Identifier: MIT
// The core is asked for its transfers after every frame that told it
// something new; that is cheap next to QR decoding and keeps writing prompt.
// Refused frames (over --max-size, contradicting their transfer) are reported
// once per distinct reason, a few at most, so a flood of forged frames cannot
// flood the terminal.
#include "receiver/recv_files.h"

#include "receiver/recv_output.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>

namespace qrbeam::receiver {

namespace {

constexpr std::size_t refusal_reasons_max = 8;
// Final lines about transfers without a header before the rest are summed.
constexpr std::size_t unnamed_lines_max = 10;

qrbeam::receiver::Limits limits_for(Recv_options const& o)
{
    qrbeam::receiver::Limits limits;
    limits.max_file_bytes = o.max_size_bytes;
    // Room for the largest file allowed plus the frames of its incomplete
    // blocks, and some for smaller transfers beside it.
    uint64_t cap = o.max_size_bytes > (UINT64_MAX - (64ull << 20)) / 2
                       ? UINT64_MAX
                       : 2 * o.max_size_bytes + (64ull << 20);
    limits.max_buffered_bytes = std::min(limits.max_buffered_bytes, cap);
    return limits;
}

std::string id_text(uint32_t id)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08" PRIx32, id);
    return buf;
}

// The core's reasons start with the transfer they are about; a line that
// names it already drops that.
std::string without_id(std::string const& reason, uint32_t id)
{
    std::string const prefix = "transfer " + id_text(id) + ": ";
    return reason.rfind(prefix, 0) == 0 ? reason.substr(prefix.size()) : reason;
}

std::string fallback_name(uint32_t id)
{
    return "transfer-" + id_text(id);
}

Transfer_view view_of(qrbeam::receiver::Transfer_info const& info)
{
    Transfer_view v;
    v.transfer_id = info.transfer_id;
    if (info.header_known)
        v.name = make_safe_file_name(info.name, fallback_name(info.transfer_id));
    v.file_bytes = info.file_bytes;
    v.frames_seen = info.frames_seen;
    v.frames_needed = info.frames_needed;
    v.header_known = info.header_known;
    v.hash_known = info.hash_known;
    v.complete = info.complete;
    return v;
}

} // namespace

File_receiver::File_receiver(Recv_options const& options_, Progress_printer& printer_,
                             Decode_thread::Runner run_job)
    : options(options_), printer(printer_),
      core(limits_for(options_), qrbeam::receiver::Block_decoding::as_jobs),
      decoder(std::move(run_job))
{}

bool File_receiver::take_payload(uint8_t const* payload, std::size_t size)
{
    qrbeam::receiver::Accept_result result = core.accept(payload, size);
    report_dropped();
    switch (result) {
    case qrbeam::receiver::Accept_result::new_frame:
        pass_decode_jobs();
        look_at_transfers();
        break;
    case qrbeam::receiver::Accept_result::rejected:
    case qrbeam::receiver::Accept_result::malformed:
        if (auto id = core.last_refused_header())
            report_header_refusal(*id);
        else if (result == qrbeam::receiver::Accept_result::rejected)
            report_refusal();
        break;
    case qrbeam::receiver::Accept_result::duplicate:
        break;
    }
    return result == qrbeam::receiver::Accept_result::new_frame ||
           result == qrbeam::receiver::Accept_result::duplicate;
}

void File_receiver::pass_decode_jobs()
{
    while (auto job = core.take_decode_job())
        decoder.submit(std::move(*job));
}

void File_receiver::collect_decodes()
{
    std::vector<erasure::Decode_job> finished_jobs = decoder.take_finished();
    for (auto& job : finished_jobs)
        core.finish_decode_job(std::move(job));
    if (finished_jobs.empty())
        return;
    pass_decode_jobs(); // the work of one may now fit the budget
    look_at_transfers();
}

void File_receiver::finish_decodes(std::atomic<bool> const& stop)
{
    for (;;) {
        collect_decodes();
        if (!is_decoding())
            return;
        if (stop.load()) {
            decoder.drop_waiting();
            return;
        }
        decoder.wait_for_finished(std::chrono::milliseconds(100));
    }
}

// Why a header was refused (a layout or version this receiver does not know,
// a size over the limit, no memory left), once per transfer and for a few
// transfers at most; otherwise its transfer would end in "no header seen".
void File_receiver::report_header_refusal(uint32_t id)
{
    if (header_refusals.count(id))
        return;
    header_refusals[id] = core.last_reason();
    // A transfer seen, if only by its header: the run cannot pass for one
    // that found no transfer, or for one that wrote every file.
    note_seen(id);
    if (header_refusals.size() > refusal_reasons_max + 1)
        return;
    if (header_refusals.size() > refusal_reasons_max)
        printer.print_line("more headers refused; not reported further", true);
    else
        printer.print_line("header refused: " + core.last_reason(), true);
}

void File_receiver::report_refusal()
{
    std::string const& reason = core.last_reason();
    if (refusals_reported.size() > refusal_reasons_max || refusals_reported.count(reason))
        return;
    refusals_reported.insert(reason);
    if (refusals_reported.size() > refusal_reasons_max)
        printer.print_line("more frames refused; not reported further", true);
    else
        printer.print_line("frame refused: " + reason, true);
}

// A transfer the core dropped to make room for a new one gets a line when it
// had a header (a file being received); those without one (stray frames, or
// a file joined before its header) a few lines at most.
void File_receiver::report_dropped()
{
    for (auto const& info : core.take_dropped()) {
        uint32_t id = info.transfer_id;
        std::string seen = std::to_string(info.frames_seen) + " frames seen";
        std::string what;
        if (info.header_known) {
            what = "'" + view_of(info).name + "'";
            seen += " of " + std::to_string(info.frames_total);
        } else {
            what = "transfer " + id_text(id);
            seen += ", no header";
        }
        gone[id] = {"incomplete " + what + ": dropped to make room for newer transfers (" + seen +
                        ")",
                    info.header_known, info.frames_seen};
        if (!info.header_known && drops_reported++ >= refusal_reasons_max) {
            if (drops_reported == refusal_reasons_max + 1)
                printer.print_line("more transfers dropped; not reported further", false);
            continue;
        }
        printer.print_line("dropped " + what + " to make room for newer transfers (" + seen + ")",
                           false);
    }
}

// Thousands of stray ids may pass: a set keeps this cheap.
void File_receiver::note_seen(uint32_t id)
{
    if (in_order.insert(id).second)
        order.push_back(id);
}

void File_receiver::look_at_transfers()
{
    for (auto const& info : core.transfers()) {
        uint32_t id = info.transfer_id;
        if (finished.count(id)) {
            core.forget(id); // a written transfer's frames again: nothing to do
            continue;
        }
        note_seen(id);
        if (info.header_known && announced.insert(id).second) {
            Transfer_view v = view_of(info);
            printer.print_line("receiving '" + v.name + "': " + std::to_string(info.file_bytes) +
                                   " bytes in " + std::to_string(info.frames_total) +
                                   " data frames (transfer " + id_text(id) + ")",
                               false);
        }
        if (info.complete)
            write_transfer(info);
    }
}

void File_receiver::write_transfer(qrbeam::receiver::Transfer_info const& info)
{
    Finished done;
    done.view = view_of(info);
    Atomic_file_writer writer;
    std::string error;
    bool ok = writer.open(options.output_dir, done.view.name, options.force);
    if (ok) {
        std::string rebuild_error;
        ok = core.rebuild(
            info.transfer_id,
            [&](uint8_t const* data, std::size_t size) { return writer.write(data, size); },
            &rebuild_error);
        if (!ok && writer.error().empty()) {
            // A complete transfer whose content fails its SHA-256 (a frame
            // passed its CRC but was wrong: a misread) or whose zstd stream is
            // refused. Nothing of it can be trusted; its frames are dropped and
            // the frames that follow (a later pass) rebuild it anew.
            core.forget(info.transfer_id);
            std::string what =
                "'" + done.view.name + "' (transfer " + id_text(info.transfer_id) + ")";
            gone[info.transfer_id] = {"incomplete " + what + ": " +
                                          without_id(rebuild_error, info.transfer_id) +
                                          "; its frames were discarded",
                                      true, info.frames_seen};
            printer.print_line("cannot rebuild " + what + ": " + rebuild_error +
                                   "; its frames are discarded, the frames that follow rebuild it",
                               true);
            return;
        }
        if (!ok)
            error = writer.error();
        else if (!(ok = writer.commit()))
            error = writer.error();
    } else {
        error = writer.error();
    }
    core.forget(info.transfer_id);
    if (ok) {
        done.path = writer.final_path();
        std::string line = "wrote '" + done.path + "': " + std::to_string(info.file_bytes) +
                           " bytes, SHA-256 verified";
        if (done.path != join_path(options.output_dir, done.view.name))
            line += " ('" + done.view.name + "' exists)";
        printer.print_line(line, true);
    } else {
        printer.print_line(error, true);
    }
    finished[info.transfer_id] = std::move(done);
}

std::vector<Transfer_view> File_receiver::views() const
{
    auto live = core.transfers();
    std::vector<Transfer_view> out;
    for (uint32_t id : order) {
        auto f = finished.find(id);
        if (f != finished.end()) {
            out.push_back(f->second.view);
            continue;
        }
        auto it = std::find_if(live.begin(), live.end(),
                               [&](auto const& info) { return info.transfer_id == id; });
        if (it != live.end())
            out.push_back(view_of(*it));
    }
    return out;
}

bool File_receiver::is_everything_written() const
{
    if (order.empty())
        return false;
    return std::all_of(order.begin(), order.end(), [&](uint32_t id) {
        auto f = finished.find(id);
        return f != finished.end() && !f->second.path.empty();
    });
}

// The final line of a transfer not written, and whether a header named it.
File_receiver::Final_line File_receiver::final_line(uint32_t id, Transfer_view const* v) const
{
    std::string const what = "incomplete transfer " + id_text(id);
    if (v && v->header_known && v->hash_known && v->frames_needed == 0)
        return {"incomplete '" + v->name +
                    "': every frame is here, but not every block was decoded (stopped, or no "
                    "memory left to decode)",
                true, v->frames_seen};
    if (v && v->header_known && !v->hash_known && v->frames_needed == 0)
        return {"incomplete '" + v->name +
                    "': every frame is here, but no header frame with its SHA-256 was seen",
                true, v->frames_seen};
    if (v && v->header_known)
        return {"incomplete '" + v->name + "': needs " + std::to_string(v->frames_needed) +
                    " more frames (" + std::to_string(v->frames_seen) + " seen)",
                true, v->frames_seen};
    uint32_t const seen = v ? v->frames_seen : 0;
    if (auto why = gone.find(id); why != gone.end())
        return why->second; // dropped, or discarded; later frames may have come back alone
    if (auto header = header_refusals.find(id); header != header_refusals.end())
        return {what + ": its header was refused" +
                    (v ? " (" + std::to_string(seen) + " frames seen)" : "") + ": " +
                    header->second,
                true, seen};
    if (v)
        return {what + ": no header seen, name and size unknown (" + std::to_string(seen) +
                    " frames seen)",
                false, seen};
    return {what + ": its frames were refused", false, 0};
}

int File_receiver::finish()
{
    if (order.empty()) {
        printer.print_line("no transfer found in the input", true);
        return 1;
    }
    int status = 0;
    std::vector<Transfer_view> const live = views();
    std::size_t unnamed_shown = 0, unnamed_more = 0;
    uint64_t unnamed_more_frames = 0;
    for (uint32_t id : order) {
        if (auto f = finished.find(id); f != finished.end()) {
            if (f->second.path.empty())
                status = 1; // its error was printed when writing failed
            continue;
        }
        status = 1;
        auto v = std::find_if(live.begin(), live.end(),
                              [&](Transfer_view const& t) { return t.transfer_id == id; });
        Final_line const line = final_line(id, v == live.end() ? nullptr : &*v);
        // Stray ids that never sent a header can be many: past a screenful,
        // one line sums them.
        if (!line.named && unnamed_shown == unnamed_lines_max) {
            unnamed_more++;
            unnamed_more_frames += line.frames_seen;
            continue;
        }
        unnamed_shown += !line.named;
        printer.print_line(line.text, true);
    }
    if (unnamed_more > 0)
        printer.print_line("and " + std::to_string(unnamed_more) +
                               " more incomplete transfers without a header (" +
                               std::to_string(unnamed_more_frames) + " frames seen)",
                           true);
    return status;
}

} // namespace qrbeam::receiver
