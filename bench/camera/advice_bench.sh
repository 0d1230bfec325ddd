#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Does the capture report's advice on a poor camera (blurred, noisy, small
# modules) name a setting that delivers more? The real sender is recorded
# losslessly at 120 fps, camera_model films it tilted at 8 Mbit/s with the
# blur, noise and scale of each row, and camera_count reads the video: the
# file data per second, the share of camera frames read, and the advice of
# the capture report. A row's advice is then filmed with the same camera:
# closer (a larger scale), in focus (less blur) or larger modules (a smaller
# -q), and measured the same way.
# Usage: bench/camera/advice_bench.sh [BUILD_DIR] [WORK_DIR]
# With WORK_DIR, recordings and videos are kept there and reused. ADVICE_ROWS
# (lines of "CAPACITY SCALE BLUR NOISE [FPS]", the sender at -s 17 unless
# FPS says otherwise) replaces the rows. Each row takes about a minute on a
# busy two-core machine, a new recording another.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bench=advice_bench
. "$root/bench/camera/bench_lib.sh"

# recording CAPACITY FPS: the name of the sender's recording at -q CAPACITY
# -s FPS.
recording() {
    if [ "$2" = 17 ]; then echo "q$1"; else echo "q$1s$2"; fi
}

# record CAPACITY FPS: the sender at -q CAPACITY -s FPS sending about 3 s of
# data frames.
record() {
    record_sender "$(recording "$1" "$2")" "$1" "$2" $((3 * $2 * ($1 - 13)))
}

# measure CAPACITY SCALE BLUR NOISE [FPS]: one table row.
measure() {
    local capacity=$1 scale=$2 blur=$3 noise=$4 fps=${5:-17}
    record "$capacity" "$fps"
    local name
    name=$(recording "$capacity" "$fps")
    local video=$work/$name-x$scale-b$blur-n$noise.mp4
    if [ ! -s "$video" ]; then
        # A 960 x 960 picture holds the window up to a scale of 1.3.
        nice -n 10 "$bin/camera_model" --fps 29.97 --exposure 16.667 --scale "$scale" \
            --size 960x960 \
            --blur "$blur" --noise "$noise" --bitrate 8M --swaps "$work/$name.swaps" \
            "$work/$name.mkv" "$video.part.mp4" 2>/dev/null || fail "camera_model failed"
        mv "$video.part.mp4" "$video"
    fi
    local shown counted report
    shown=$(nice -n 10 "$bin/camera_count" --no-recovery "$work/$name.mkv")
    counted=$(nice -n 10 "$bin/camera_count" --report "$video" 2>"$video.report")
    report=$(cat "$video.report")
    local span per_s
    span=$(awk -v f="$(value first "$shown")" -v l="$(value last "$shown")" -v fps="$fps" \
        'BEGIN { print l - f + 1 / fps }')
    per_s=$(awk -v n="$(value distinct "$counted")" -v p="$(value payload "$counted")" \
        -v s="$span" 'BEGIN { printf "%.1f", n * p / s / 1000 }')
    local px advice shares
    px=$(sed -n 's/.*, \([0-9.]*\) pixels per module.*/\1/p' <<<"$report")
    shares=$(sed -n 's/^of \([0-9]*\) frames showing a code: \([0-9.]*%\) read, \([0-9.]*%\) recovered.*/\2 + \3 of \1/p' \
        <<<"$report")
    advice=$(sed -n 's/^advice: //p' <<<"$report")
    printf '| -q %s -s %s | scale %s, blur %s, noise %s | %s | %s KB | %s | %s |\n' "$capacity" \
        "$fps" "$scale" "$blur" "$noise" "${px:--}" "$per_s" "${shares:--}" "$advice"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| sender | camera | pixels per module | file data/s | read + recovered | advice |"
echo "|---|---|---|---|---|---|"
# Rows: the poor cameras, each followed by what its advice names (and at
# blur 1.6 and noise 6.5, the larger modules that blur advice would name).
rows=("585 0.87 1.9 3" "280 0.87 1.9 3" "585 1.16 1.9 3" "280 0.87 1.9 3 30"
    "585 1.16 1.9 3 30" "300 0.87 1.9 3" "300 0.87 1.9 3 30" "630 0.87 1.9 3 30"
    "585 0.87 1.6 3" "585 0.87 1.6 3 30" "300 0.87 1.6 3" "405 0.87 1.6 3 30"
    "585 0.87 1.0 6.5" "585 0.87 1.0 6.5 30" "300 0.87 1.0 6.5" "630 0.87 1.0 6.5 30")
[ -z "${ADVICE_ROWS:-}" ] || mapfile -t rows <<<"$ADVICE_ROWS"
for row in "${rows[@]}"; do
    # shellcheck disable=SC2086
    measure $row
done
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
