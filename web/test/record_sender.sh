#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Records the real sender for the page's browser tests: two files (random
# bytes, and text that the sender compresses) sent by qrbeam, looping, in a
# window on our own Xvfb, recorded losslessly with
# x11grab at twice the sender's rate for about two passes (a busy machine can
# make the sender skip frames; the second pass brings new ones). qrbeam-recv
# must rebuild both files from it, so a browser test that fails points at the
# page. Leaves OUT_DIR/in/ (the files) and OUT_DIR/rec.mkv.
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
# 5000 bytes of text: sent compressed, so the page must decompress it.
head -c 5000 /usr/share/common-licenses/GPL-3 >"$work/in/notes.txt"
start_xvfb
record_start 40
(cd "$work/in" && ASAN_OPTIONS=detect_leaks=0 exec "$bin/qrbeam" -l -s 20 -t 3 \
    'first report.pdf' notes.txt 2>"$work/sender.log") &
sender=$!
pids+=($sender)
# Each pass: about 3 s of header frames and 1.6 s of data for the first
# file, 3 s and 0.9 s for the second; 1 s to start.
sleep 18
xdotool key q
status=0
wait "$sender" || status=$?
[ "$status" = 0 ] || fail "sender exited with status $status: $(cat "$work/sender.log")"
record_stop
"$bin/qrbeam-recv" -o "$work/out" "$recording" 2>"$work/recv.log" ||
    fail "qrbeam-recv cannot rebuild the files from the recording: $(cat "$work/recv.log")"
for f in "$work/in"/*; do
    cmp -s "$f" "$work/out/${f##*/}" || fail "qrbeam-recv rebuilt another '${f##*/}'"
done
echo "recorded $(ls "$work/in" | wc -l) files in $recording"
