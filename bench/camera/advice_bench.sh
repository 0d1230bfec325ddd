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
# (lines of "CAPACITY SCALE BLUR NOISE") replaces the rows. Each row takes
# about 5 minutes on a busy two-core machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bench=advice_bench
. "$root/bench/camera/bench_lib.sh"

# record CAPACITY: the sender at -q CAPACITY -s 17 sending about 3 s of data
# frames, into qCAPACITY.mkv.
record() {
    record_sender "q$1" "$1" 17 $((3 * 17 * ($1 - 13)))
}

# measure CAPACITY SCALE BLUR NOISE: one table row.
measure() {
    local capacity=$1 scale=$2 blur=$3 noise=$4
    record "$capacity"
    local video=$work/q$capacity-x$scale-b$blur-n$noise.mp4
    if [ ! -s "$video" ]; then
        # A 960 x 960 picture holds the window up to a scale of 1.3.
        nice -n 10 "$bin/camera_model" --fps 29.97 --exposure 16.667 --scale "$scale" \
            --size 960x960 \
            --blur "$blur" --noise "$noise" --bitrate 8M --swaps "$work/q$capacity.swaps" \
            "$work/q$capacity.mkv" "$video.part.mp4" 2>/dev/null || fail "camera_model failed"
        mv "$video.part.mp4" "$video"
    fi
    local shown counted report
    shown=$(nice -n 10 "$bin/camera_count" --no-recovery "$work/q$capacity.mkv")
    counted=$(nice -n 10 "$bin/camera_count" --report "$video" 2>"$video.report")
    report=$(cat "$video.report")
    local span per_s
    span=$(awk -v f="$(value first "$shown")" -v l="$(value last "$shown")" \
        'BEGIN { print l - f + 1 / 17 }')
    per_s=$(awk -v n="$(value distinct "$counted")" -v p="$(value payload "$counted")" \
        -v s="$span" 'BEGIN { printf "%.1f", n * p / s / 1000 }')
    local px advice shares
    px=$(sed -n 's/.*, \([0-9.]*\) pixels per module.*/\1/p' <<<"$report")
    shares=$(sed -n 's/^of \([0-9]*\) frames showing a code: \([0-9.]*%\) read, \([0-9.]*%\) recovered.*/\2 + \3 of \1/p' \
        <<<"$report")
    advice=$(sed -n 's/^advice: //p' <<<"$report")
    printf '| -q %s | scale %s, blur %s, noise %s | %s | %s KB | %s | %s |\n' "$capacity" "$scale" \
        "$blur" "$noise" "${px:--}" "$per_s" "${shares:--}" "$advice"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| sender | camera | pixels per module | file data/s | read + recovered | advice |"
echo "|---|---|---|---|---|---|"
# Rows: the poor cameras, each followed by what its advice names.
rows=("585 0.87 1.9 3" "300 0.87 1.9 3" "585 1.16 1.9 3" "585 0.87 1.6 3" "300 0.87 1.6 3"
    "585 0.87 1.0 6.5" "300 0.87 1.0 6.5")
[ -z "${ADVICE_ROWS:-}" ] || mapfile -t rows <<<"$ADVICE_ROWS"
for row in "${rows[@]}"; do
    # shellcheck disable=SC2086
    measure $row
done
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
