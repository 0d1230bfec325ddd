// SPDX-License-Identifier: MIT
// The stop handlers of qrbeam-recv (see the header). Only async-signal-safe
// calls run in the handler: lock-free atomics, unlink (through
// remove_unfinished_files), signal and raise.
#include "receiver/recv_signals.h"

#include "receiver/recv_output.h"

#include <csignal>

namespace qrbeam::receiver {
namespace {

std::atomic<bool>* stop_flag = nullptr;
// Stop signals received so far, by any handler.
std::atomic<int> signals_seen{0};
static_assert(std::atomic<int>::is_always_lock_free, "counted in a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void on_stop_signal(int sig)
{
    if (signals_seen.fetch_add(1) == 0) {
        stop_flag->store(true);
        return;
    }
    remove_unfinished_files();
    // The signal is blocked while its handler runs: it is delivered, with its
    // default action, as the handler returns.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

void install_stop_handlers(std::atomic<bool>& stop)
{
    stop_flag = &stop;
    struct sigaction sa
    {
    };
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    // One handler at a time: a SIGTERM during a Ctrl-C's counts as the second.
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

} // namespace qrbeam::receiver
