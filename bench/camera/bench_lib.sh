# SPDX-License-Identifier: MIT
# What the camera benches share: their build and work folders, the sender
# recorded losslessly at 120 fps with its buffer swaps logged beside it, and
# reading camera_count's lines. Sourced, not run. The sourcing script sets
# `bench` (its name in messages) and `root` first, and is called with
# [BUILD_DIR] [WORK_DIR]: with WORK_DIR, recordings and camera videos are kept
# there and reused.
bin=$(cd "${1:-$root/build}/bin" && pwd)
if [ -n "${2:-}" ]; then
    mkdir -p "$2"
    work=$(cd "$2" && pwd)
    keep=1
else
    work=$(mktemp -d "/tmp/qrbeam-$bench.XXXXXX")
    keep=0
fi
mkdir -p "$work/in" "$work/out"
pids=()
fail() {
    echo "$bench: $*" >&2
    exit 1
}
cleanup() {
    stop_started
    [ "$keep" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT
. "$root/tests/e2e/e2e_lib.sh"

for tool in camera_model camera_count qrbeam qrbeam_swap_log.so; do
    [ -e "$bin/$tool" ] || fail "$bin/$tool missing; build first"
done

# record_sender NAME CAPACITY FPS BYTES: the sender at -t 3 -q CAPACITY -s FPS
# sending a file of BYTES, recorded at 120 fps into NAME.mkv (kept and reused).
# Its buffer swaps go to NAME.swaps, in seconds from the recording's first
# frame, so that the camera model changes frames when the sender did, not
# somewhere in a grab's interval.
record_sender() {
    local name=$1 capacity=$2 fps=$3 bytes=$4
    [ -s "$work/$name.mkv" ] && return
    [ -n "${DISPLAY:-}" ] || start_xvfb
    random_file "$name.bin" "$bytes"
    record_wall_clock=1 record_start 120 "$work/$name.part.mkv"
    (cd "$work/in" && LD_PRELOAD="$bin/qrbeam_swap_log.so" QRBEAM_SWAP_LOG="$work/$name.log" \
        send -t 3 -q "$capacity" -s "$fps" "$name.bin")
    record_stop
    local start
    start=$(ffprobe -v error -select_streams v -show_entries stream=start_time -of csv=p=0 \
        "$work/$name.part.mkv")
    awk -v start="$start" '$1 == "swap" { printf "%.6f\n", $3 - start }' "$work/$name.log" \
        >"$work/$name.swaps"
    # Timestamps from 0 again, as the rest of the bench reads them.
    ffmpeg -nostdin -loglevel error -i "$work/$name.part.mkv" -c copy -y "$work/$name.mkv"
    rm "$work/$name.part.mkv"
}

# value KEY LINE: a key=value pair of camera_count's line.
value() {
    sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"
}
