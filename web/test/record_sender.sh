#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Records the real sender for the page's browser tests: two random files sent
# by qrbeam in a window on our own Xvfb, recorded losslessly with x11grab at
# twice the sender's rate. Leaves OUT_DIR/in/ (the files) and OUT_DIR/rec.mkv.
#
# Usage: record_sender.sh BIN_DIR OUT_DIR
set -euo pipefail

bin=$(cd "$1" && pwd)
work=$2
rm -rf "$work"
mkdir -p "$work/in" "$work/out"
work=$(cd "$work" && pwd)

pids=()
cleanup() { stop_started; }
trap cleanup EXIT
fail() {
    echo "record_sender: $*" >&2
    exit 1
}

. "$(dirname "${BASH_SOURCE[0]}")/../../tests/e2e/e2e_lib.sh"

random_file 'first report.pdf' 9000
random_file notes.txt 5000
start_xvfb
record_start 40
(cd "$work/in" && send -s 20 -t 3 'first report.pdf' notes.txt)
record_stop
echo "recorded $(ls "$work/in" | wc -l) files in $recording"
