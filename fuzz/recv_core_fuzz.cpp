// SPDX-License-Identifier: MIT
// libFuzzer target: arbitrary sequences of frame payloads into the receiver
// core. An input is a list of records, each a control byte, a 16-bit length
// (little-endian) and that many payload bytes. Control bits: 1 = give the
// payload a correct CRC-32C (so the fuzzer gets past the checksum into the
// parsers), 2 = afterwards check the core's promises and rebuild every
// complete transfer, 4 = forget the oldest transfer, 8 = take one block's
// decode job and hold it (otherwise every job is run at once, as in
// accept()), 16 = give the oldest held job back, run unless 32 is set too.
// Held jobs outlive forgotten and dropped transfers, ids used again
// included; at the end each is run and given back.
//
// Promises checked: memory held stays within its limit, transfers tracked
// stay within theirs, a rebuilt file has exactly its announced size, and a
// transfer rebuilt twice gives the same bytes.
#include "format/frame_format.h"
#include "receiver_core/receiver_core.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

namespace rx = qrbeam::receiver;

constexpr std::size_t max_payload_bytes = 4096;

rx::Limits fuzz_limits()
{
    rx::Limits limits;
    limits.max_file_bytes = 1 << 20;
    limits.max_transfers = 4;
    limits.max_buffered_bytes = 8 << 20;
    return limits;
}

void require(bool ok)
{
    if (!ok)
        std::abort();
}

std::vector<uint8_t> rebuilt_bytes(rx::Receiver_core& r, uint32_t id, bool& ok)
{
    std::vector<uint8_t> out;
    ok = r.rebuild(
        id,
        [&](uint8_t const* data, std::size_t size) {
            out.insert(out.end(), data, data + size);
            return true;
        },
        nullptr);
    return out;
}

void check_promises(rx::Receiver_core& r, rx::Limits const& limits)
{
    require(r.buffered_bytes() <= limits.max_buffered_bytes);
    auto transfers = r.transfers();
    require(transfers.size() <= limits.max_transfers);
    for (auto const& t : transfers) {
        require(!t.complete || (t.header_known && t.hash_known));
        if (!t.complete)
            continue;
        require(t.file_bytes <= limits.max_file_bytes);
        bool ok_first = false, ok_second = false;
        auto first = rebuilt_bytes(r, t.transfer_id, ok_first);
        if (!ok_first)
            continue;
        require(first.size() == t.file_bytes);
        auto second = rebuilt_bytes(r, t.transfer_id, ok_second);
        require(ok_second && second == first);
    }
}

// The decode jobs after one record, as its control byte says.
void handle_jobs(rx::Receiver_core& r, std::deque<qrbeam::erasure::Decode_job>& held,
                 uint8_t control)
{
    if (control & 8) {
        if (auto job = r.take_decode_job())
            held.push_back(std::move(*job));
    } else {
        r.decode_pending();
    }
    if ((control & 16) && !held.empty()) {
        if (!(control & 32))
            qrbeam::erasure::run_decode_job(held.front());
        r.finish_decode_job(std::move(held.front()));
        held.pop_front();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    rx::Limits const limits = fuzz_limits();
    rx::Receiver_core receiver(limits, rx::Block_decoding::as_jobs);
    std::deque<qrbeam::erasure::Decode_job> held;
    std::vector<uint8_t> payload;
    std::size_t at = 0;
    while (at + 3 <= size) {
        uint8_t control = data[at];
        std::size_t length = data[at + 1] | (std::size_t(data[at + 2]) << 8);
        at += 3;
        length = std::min({length, size - at, max_payload_bytes});
        payload.assign(data + at, data + at + length);
        at += length;
        if ((control & 1) && payload.size() >= 4) {
            uint32_t crc = qrbeam::format::crc32c(payload.data(), payload.size() - 4);
            for (int i = 0; i < 4; ++i)
                payload[payload.size() - 4 + i] = uint8_t(crc >> (8 * i));
        }
        // A copy of exactly the payload's size, so ASan sees any overread.
        auto* exact = static_cast<uint8_t*>(std::malloc(payload.size() ? payload.size() : 1));
        if (!payload.empty())
            std::memcpy(exact, payload.data(), payload.size());
        receiver.accept(exact, payload.size());
        std::free(exact);
        handle_jobs(receiver, held, control);
        if (control & 2)
            check_promises(receiver, limits);
        if (control & 4) {
            auto transfers = receiver.transfers();
            if (!transfers.empty())
                receiver.forget(transfers.front().transfer_id);
        }
    }
    for (; !held.empty(); held.pop_front()) {
        qrbeam::erasure::run_decode_job(held.front());
        receiver.finish_decode_job(std::move(held.front()));
    }
    receiver.decode_pending();
    check_promises(receiver, limits);
    return 0;
}
