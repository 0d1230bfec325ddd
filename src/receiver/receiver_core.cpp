// SPDX-License-Identifier: MIT
// Receiver core: first cut that refuses every frame.
#include "receiver_core.h"

namespace qrbeam::receiver {

struct Receiver::Impl
{
    Limits limits;
    Counters counters;
    std::string last_reason;
};

// The braces fill Impl in field order, so reordering its fields means reordering these values too.
Receiver::Receiver(Limits limits) : impl(new Impl{limits, {}, {}}) {}
Receiver::~Receiver() = default;

Accept_result Receiver::accept(uint8_t const*, size_t)
{
    // Neither argument is read, so even an empty payload adds one here.
    impl->counters.malformed++;
    impl->last_reason = "frame not understood";
    return Accept_result::malformed;
}

std::vector<Transfer_info> Receiver::transfers() const
{
    return {};
}

bool Receiver::rebuild(uint32_t, std::function<bool(uint8_t const*, size_t)> const&,
                       std::string* error)
{
    // A caller may pass null and rely on the false result alone; the sink is never called.
    if (error)
        *error = "no such transfer";
    return false;
}

void Receiver::forget(uint32_t) {}

Counters Receiver::counters() const
{
    return impl->counters;
}

std::string const& Receiver::last_reason() const
{
    // Refers to the stored string, which the next accept() overwrites; copy it to keep it.
    return impl->last_reason;
}

uint64_t Receiver::buffered_bytes() const
{
    return 0;
}

} // namespace qrbeam::receiver
