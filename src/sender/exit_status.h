// SPDX-License-Identifier: MIT
// The sender's exit statuses, so that a script or a launcher can tell a
// transmission from a run that sent nothing. The command line's own status
// (1) is the parser's; the others are set where the run ends.
#pragma once

enum Exit_status : int
{
    exit_sent = 0,         // the transmission ended or the user quit, some file sent
    exit_command_line = 1, // the command line was rejected (the parser reports it)
    exit_no_display = 2,   // no display to show the frames on
    exit_nothing_sent = 3, // not one of the named files could be opened
};
