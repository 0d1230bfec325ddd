#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End to end: the real sender in a window on its own Xvfb, its window recorded
# with FFmpeg's x11grab (lossless, at twice the sender's frame rate), the
# recording fed to qrbeam-recv, and the bytes compared.
#
# Usage: e2e.sh CASE BIN_DIR
#   CASE: small_files | multi_block | looping | stress | text | first_second
# Keeps its working folder (./e2e-CASE) when it fails, for a look at the
# recording; removes it when it passes.
set -euo pipefail

case_name=$1
bin=$(cd "$2" && pwd)
work=$PWD/e2e-$case_name
rm -rf "$work"
mkdir -p "$work/in" "$work/out"
cd "$work"

pids=()
passed=0
cleanup() {
    stop_started
    if [ "$passed" = 1 ]; then
        cd / && rm -rf "$work"
    else
        echo "e2e $case_name: FAILED; files kept in $work" >&2
    fi
}
trap cleanup EXIT

fail() {
    echo "e2e $case_name: $*" >&2
    exit 1
}

. "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

# 0 bytes, 1 byte and exactly one data frame's payload (585 - 13 bytes) in
# one run, with a missing file between them: the sender reports and skips it.
case_small_files() {
    : >"$work/in/empty.bin"
    random_file one.bin 1
    random_file oneframe.bin 572
    start_xvfb
    record_start 60
    (cd "$work/in" && send -s 30 -t 3 empty.bin one.bin missing.bin oneframe.bin)
    record_stop
    grep -q "missing.bin does not exist" "$work/sender.log" || fail "missing file not reported"
    receive "$work/rec.mkv"
    same_bytes empty.bin
    same_bytes one.bin
    same_bytes oneframe.bin
    only_outputs empty.bin one.bin oneframe.bin
}

# A few hundred KB: several erasure-code blocks at the largest frames.
case_multi_block() {
    random_file big.bin 250000 # 211 frames of data in 2 blocks, 422 sent
    start_xvfb
    record_start 80
    (cd "$work/in" && send -s 40 -t 3 -q 1205 big.bin)
    record_stop
    receive "$work/rec.mkv"
    same_bytes big.bin
    only_outputs big.bin
}

# Looping, filmed from the middle of the first pass's data until the middle of
# the second's, then stopped with 'q'. At -e 20 a block needs 80% of its
# frames; as timed here neither part alone has them (checked by cutting the
# recording), so the receiver joins the two passes; it writes the file once.
case_looping() {
    random_file loop.bin 60000 # 105 frames of data, 132 sent per pass
    start_xvfb
    (cd "$work/in" && ASAN_OPTIONS=detect_leaks=0 exec "$bin/qrbeam" -l -s 30 -t 3 -e 20 \
        loop.bin 2>"$work/sender.log") &
    local sender=$!
    pids+=($sender)
    # About 1 s to start, 3 s of header frames, 4.4 s of data, 3 s pause.
    sleep 5.5
    record_start 60
    sleep 12
    quit_sender "$sender"
    record_stop
    receive "$work/rec.mkv"
    same_bytes loop.bin
    only_outputs loop.bin
}

# The recording as a phone might make it: scaled down, blurred, noised and
# compressed lossily; default sender settings.
case_stress() {
    random_file stress.bin 40000
    start_xvfb
    record_start 34
    (cd "$work/in" && send -t 3 stress.bin)
    record_stop
    ffmpeg -nostdin -loglevel error -i "$work/rec.mkv" \
        -vf "scale=trunc(iw*0.65/2)*2:-2:flags=bilinear,gblur=sigma=1.1,noise=alls=24:allf=t:all_seed=1" \
        -fps_mode passthrough -c:v libx264 -preset veryfast -crf 28 -pix_fmt yuv420p \
        -y "$work/phone.mp4"
    receive "$work/phone.mp4"
    same_bytes stress.bin
}

# A text file: the sender compresses it, the receiver decompresses it and
# announces the file's own size; the data phase is a fraction of the raw one.
case_text() {
    cat /usr/share/common-licenses/GPL-3 /usr/share/common-licenses/Apache-2.0 \
        >"$work/in/licences.txt" 2>/dev/null || seq 1 40000 >"$work/in/licences.txt"
    local size
    size=$(stat -c %s "$work/in/licences.txt")
    start_xvfb
    record_start 60
    (cd "$work/in" && send -s 30 -t 3 licences.txt)
    record_stop
    receive "$work/rec.mkv"
    same_bytes licences.txt
    only_outputs licences.txt
    # Raw, this file would need about two data frames per payload it fills.
    local frames
    frames=$(sed -n "s/^receiving 'licences.txt': $size bytes in \([0-9]*\) data frames.*/\1/p" \
        "$work/recv.log")
    [ -n "$frames" ] || fail "no 'receiving' line with the file's own size"
    [ "$frames" -lt $((size / 572)) ] || fail "$frames data frames: not compressed"
}

# A kilobyte at the sender's defaults (-t 6, 17 frames a second, -q 585):
# its header frames carry it, so the first second of the recording after
# the first frame appears is enough, as the page's camera would see it.
case_first_second() {
    random_file key.bin 1024
    start_xvfb
    record_start 34
    (cd "$work/in" && ASAN_OPTIONS=detect_leaks=0 exec "$bin/qrbeam" key.bin \
        2>"$work/sender.log") &
    local sender=$!
    pids+=($sender)
    # Its first header frame on the screen, then two seconds of the six its
    # header frames last: the second wanted is filmed whole.
    wait_for_code 60
    sleep 2
    quit_sender "$sender"
    record_stop
    mkdir -p "$work/frames" "$work/second"
    ffmpeg -nostdin -loglevel error -i "$work/rec.mkv" -fps_mode passthrough \
        "$work/frames/%05d.pgm"
    local first="" f
    for f in "$work/frames"/*.pgm; do
        if zbarimg -q --raw "$f" >/dev/null 2>&1; then
            first=${f##*/}
            break
        fi
    done
    [ -n "$first" ] || fail "no frame of the recording holds a code"
    # 1.0 s at 34 frames a second, from the first frame that holds a code.
    ls "$work/frames" | sed -n "/^$first\$/,\$p" | head -n 34 |
        while read -r f; do cp "$work/frames/$f" "$work/second/"; done
    [ "$(ls "$work/second" | wc -l)" = 34 ] || fail "the recording holds less than a second of codes"
    receive "$work/second"
    same_bytes key.bin
    only_outputs key.bin
}

"case_$case_name"
passed=1
echo "e2e $case_name: passed"
