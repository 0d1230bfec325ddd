// SPDX-License-Identifier: MIT
// Ctrl-C and SIGTERM for qrbeam-recv. The first asks the run to stop: the
// pipeline watches the flag, and the files already complete are still
// written. A second ends the process at once, by the signal's own default
// action, after removing the temporary file of any write in progress
// (Atomic_file_writer's), so no half-written file is left behind.
#pragma once

#include <atomic>

namespace qrbeam::receiver {

// Main thread, before any other thread starts. `stop` must outlive the
// process's run; the handlers set it on the first signal.
void install_stop_handlers(std::atomic<bool>& stop);

} // namespace qrbeam::receiver
