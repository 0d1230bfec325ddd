// SPDX-License-Identifier: MIT
// qrbeam: shows files as animated sequences of QR-code frames in a window.
// main() runs the start-up in a fixed order (program directory, command
// line, working directory) and hands over to the window, which runs the
// whole transmission and returns when it has ended or the user quit. The
// exit status says whether anything was sent (exit_status.h).

#include "sender/exit_status.h"
#include "sender/run_settings.h"
#include "sender/run_state.h"
#include "sender/sender_window.h"
#include "sender/startup.h"

#include <cstdio>
#include <iostream>
#include <tclap/ArgException.h>

// Main thread, no lock: the only thread there is until run_sender_window.
int main(int argc, char** argv)
{
    if (argc < 1 || argv[0] == nullptr) {
        std::fputs("qrbeam: started without a program name, nothing to do\n", stderr);
        return 1;
    }
    run_settings.program_dir = find_program_dir(argv[0]);
    try {
        parse_command_line(argc, argv);
    } catch (TCLAP::ArgException& e) {
        // Only a fault in the argument definitions lands here: the parser
        // reports a user's mistake itself and exits with 1 inside parse(). So
        // 1 keeps meaning "the command line was rejected", and this ends with 0.
        std::cerr << "error: " << e.error() << " for arg " << e.argId() << std::endl;
        return 0;
    }
    run_settings.working_dir = read_working_dir();
    run_state.producer = nullptr;
    run_sender_window();
    // The renderer thread has ended: files_opened is final.
    return run_state.files_opened > 0 ? exit_sent : exit_nothing_sent;
}
