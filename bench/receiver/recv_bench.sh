#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The receiver on recordings of the real sender, on a virtual display:
#   - decode rate (frames with a QR code / frames recorded) and data frames
#     recovered, at capacities 95, 585 (the default) and 1205, default
#     settings otherwise (17 fps, 50% error), window recorded at 34 fps; and
#     the same recordings degraded as in the end-to-end stress case (scaled
#     to 65%, blurred, noised, H.264 at CRF 28);
#   - goodput: file bytes per second of data phase, beside the raw ceiling
#     (capacity x frame rate);
#   - qrbeam-recv's frames per second on the 660x705 window recording and on
#     a 1920x1080 full-screen one (the whole command: read, gray, decode on
#     all cores, rebuild, write);
#   - a 30 fps recording of the 17 fps sender, as a camera makes it: does the
#     file come back?
# Usage: bench/receiver/recv_bench.sh [BUILD_DIR]   (default: build)
# Prints Markdown tables; takes about three minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(cd "${1:-$root/build}/bin" && pwd)
work=$(mktemp -d /tmp/qrbeam-recv-bench.XXXXXX)
mkdir -p "$work/in" "$work/out"
pids=()
fail() {
    echo "recv_bench: $*" >&2
    exit 1
}
trap 'stop_started; rm -rf "$work"' EXIT
. "$root/tests/e2e/e2e_lib.sh"

for tool in recv_decode_bench qrbeam qrbeam-recv; do
    [ -x "$bin/$tool" ] || fail "$bin/$tool missing; build first"
done

# recv_fps RECORDING: qrbeam-recv's own frames per second, from its summary.
recv_fps() {
    rm -rf "$work/out"/*
    "$bin/qrbeam-recv" -o "$work/out" "$1" 2>"$work/recv.log" || true
    sed -n 's/.* (\([0-9.]*\) frames\/s)$/\1/p' "$work/recv.log"
}

# rebuilt NAME: whether qrbeam-recv's last run wrote NAME byte for byte.
rebuilt() {
    if cmp -s "$work/in/$1" "$work/out/$1"; then echo yes; else echo NO; fi
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start_xvfb
rows=()
degraded_rows=()
fps_rows=()
for capacity in 95 585 1205; do
    # About 15 s of data phase: 127 frames of payload, as many of parity.
    bytes=$((127 * (capacity - 13)))
    name=c$capacity.bin
    random_file "$name" "$bytes"
    record_start 34 "$work/c$capacity.mkv"
    (cd "$work/in" && send -t 3 -q "$capacity" "$name")
    record_stop
    row=$("$bin/recv_decode_bench" "$capacity" "$work/c$capacity.mkv" 17)
    fps=$(recv_fps "$work/c$capacity.mkv")
    rows+=("$row $((capacity * 17)) | $(rebuilt "$name") |")
    [ "$capacity" = 585 ] && fps_rows+=("| 660x705 window, 34 fps | $fps |")
    ffmpeg -nostdin -loglevel error -i "$work/c$capacity.mkv" \
        -vf "scale=trunc(iw*0.65/2)*2:-2:flags=bilinear,gblur=sigma=1.1,noise=alls=24:allf=t:all_seed=1" \
        -fps_mode passthrough -c:v libx264 -preset veryfast -crf 28 -pix_fmt yuv420p \
        -y "$work/c$capacity-degraded.mp4"
    row=$("$bin/recv_decode_bench" "$capacity, degraded" "$work/c$capacity-degraded.mp4" 17)
    recv_fps "$work/c$capacity-degraded.mp4" >/dev/null
    degraded_rows+=("$row $((capacity * 17)) | $(rebuilt "$name") |")
done
rows+=("${degraded_rows[@]}")

# The default capacity again, filmed at 30 fps instead of twice the rate.
record_start 30 "$work/c585-30fps.mkv"
(cd "$work/in" && send -t 3 c585.bin)
record_stop
row=$("$bin/recv_decode_bench" "585, 30 fps recording" "$work/c585-30fps.mkv" 17)
recv_fps "$work/c585-30fps.mkv" >/dev/null
rows+=("$row 9945 | $(rebuilt c585.bin) |")

# Full screen: a window manager lets the sender cover the 1920x1080 screen.
# Xvfb has no font files, only its built-in "fixed", which evilwm must be told.
evilwm --fn fixed >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
record_start 34 "$work/full.mkv" 1920x1080 0,0
(cd "$work/in" && send -t 3 c585.bin) &
sender=$!
xdotool search --sync --onlyvisible --name "Optical file transfer upload" >/dev/null
xdotool key f
wait "$sender" || fail "sender failed"
record_stop
row=$("$bin/recv_decode_bench" "585, full screen" "$work/full.mkv" 17)
fps=$(recv_fps "$work/full.mkv")
rows+=("$row 9945 | $(rebuilt c585.bin) |")
fps_rows+=("| 1920x1080 full screen, 34 fps, lossless RGB | $fps |")
# The same as a phone stores it: H.264, YUV 4:2:0.
ffmpeg -nostdin -loglevel error -i "$work/full.mkv" -fps_mode passthrough -c:v libx264 \
    -preset veryfast -crf 20 -pix_fmt yuv420p -y "$work/full.mp4"
fps=$(recv_fps "$work/full.mp4")
fps_rows+=("| 1920x1080 full screen, 34 fps, H.264 YUV 4:2:0 | $fps |")

echo
echo "load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| capacity | frames recorded | size | read ms/frame | decode ms/frame (1 thread) |" \
    "with a QR code | found by ZBar | data frames recovered | data phase s |" \
    "goodput B/s | raw ceiling B/s | file rebuilt |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "| qrbeam-recv on | frames/s |"
echo "|---|---|"
printf '%s\n' "${fps_rows[@]}"
