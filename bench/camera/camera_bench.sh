#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a phone camera leaves of the sender's frames, per sender and camera
# setting: the real sender on a virtual display, its window recorded
# losslessly at 120 fps, camera_model making a phone's video of it (exposure,
# rolling shutter, perspective, blur, glare, gamma, moire, noise, H.264 at
# 17 Mbit/s), and the receiver reading it.
#   shown:     distinct data frames in the lossless recording
#   recovered: the share of them the receiver read from the camera video,
#              before (decoders only) and after blend recovery
#   file B/s:  recovered frames' payload bytes per second of data phase
#   rebuilt:   the receiver core rebuilt the file from the video (one pass)
#   CPU ms/frame: processor time of the receiver's threads per camera
#              frame, before and after; under 2 x 1000 / camera fps on the
#              2 cores of these machines means it keeps up live
# Usage: bench/camera/camera_bench.sh [BUILD_DIR] [WORK_DIR] [ROW_PATTERN]
# With WORK_DIR, recordings and camera videos are kept there and reused on the
# next run, so a change to the receiver is measured on the same videos. With
# ROW_PATTERN (a grep -E pattern), only the rows whose "NAME CAMERA_FPS
# EXPOSURE" matches are made, such as 'q1205'.
# The phone films at 29.97 or 59.94 fps, as phones do, so its phase against
# the sender's 30 or 60 drifts over a run instead of staying at one phase.
# Takes about 20 minutes the first time on a quiet machine, 5 after.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bench=camera_bench
. "$root/bench/camera/bench_lib.sh"

# record NAME CAPACITY FPS: the sender sending a file of about 12 s of data
# phase (6 s of data frames, as many of parity; half that at 60 fps, to keep
# the camera model's work alike).
record() {
    local name=$1 capacity=$2 fps=$3 data_s=6
    [ "$fps" -lt 60 ] || data_s=3
    record_sender "$name" "$capacity" "$fps" $((data_s * fps * (capacity - 13)))
}

rows=()
# row NAME CAPACITY FPS CAMERA_FPS EXPOSURE_MS [REFRESH_HZ]
# With REFRESH_HZ the screen shows frames at its refreshes, as with vsync.
row() {
    local name=$1 capacity=$2 fps=$3 cam_fps=$4 exposure=$5 refresh=${6:-0}
    [ -z "$rows_wanted" ] || grep -Eq -- "$rows_wanted" <<<"$name $cam_fps $exposure" || return 0
    record "$name" "$capacity" "$fps"
    local video=$work/$name-cam$cam_fps.mp4
    [ "$refresh" = 0 ] || video=$work/$name-cam$cam_fps-vsync.mp4
    local swaps=()
    [ ! -s "$work/$name.swaps" ] || swaps=(--swaps "$work/$name.swaps")
    if [ ! -s "$video" ]; then
        nice -n 10 "$bin/camera_model" --fps "$cam_fps" --exposure "$exposure" \
            --refresh "$refresh" "${swaps[@]}" --truth "$video.truth" "$work/$name.mkv" \
            "$video.part.mp4" 2>/dev/null || fail "camera_model failed on $name"
        mv "$video.part.mp4" "$video"
    fi
    local shown before after
    shown=$(nice -n 10 "$bin/camera_count" --no-recovery "$work/$name.mkv")
    before=$(nice -n 10 "$bin/camera_count" --no-recovery "$video")
    after=$(nice -n 10 "$bin/camera_count" "$video")
    local sender_text="-q $capacity -s $fps"
    local camera_text="$cam_fps fps, 1/$(awk -v e="$exposure" 'BEGIN { printf "%.0f", 1000 / e }') s"
    [ "$refresh" = 0 ] || camera_text+=", screen vsync $refresh Hz"
    rows+=("$(awk -v s="$sender_text" -v c="$camera_text" -v ns="$(value distinct "$shown")" \
        -v nb="$(value distinct "$before")" -v na="$(value distinct "$after")" \
        -v p="$(value payload "$shown")" -v f="$(value first "$shown")" \
        -v l="$(value last "$shown")" -v fps="$fps" -v rb="$(value rebuilt "$before")" \
        -v ra="$(value rebuilt "$after")" -v nr="$(value recovered "$after")" \
        -v cb="$(value cpu_ms "$before")" -v ca="$(value cpu_ms "$after")" \
        'BEGIN { span = l - f + 1 / fps
                 printf "| %s | %s | %d | %.0f%% | %.1f K | %s | %.0f%% | %.1f K | %s | %d | %s / %s |",
                 s, c, ns, 100 * nb / ns, nb * p / span / 1000, rb,
                 100 * na / ns, na * p / span / 1000, ra, nr, cb, ca }')")
    echo "${rows[-1]}" >&2
}

rows_wanted=${3:-}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# The rows with goals first: the machine is shared and the whole table slow.
row s17 585 17 29.97 16.667
row s30 585 30 29.97 16.667
row s60 585 60 59.94 8.333
row s60 585 60 59.94 8.333 60
row q1205-s17 1205 17 29.97 16.667
row q1205-s30 1205 30 29.97 16.667
row s60 585 60 29.97 16.667
row q1205-s60 1205 60 59.94 8.333
row q1205-s60 1205 60 59.94 8.333 60
row q1205-s40 1205 40 59.94 8.333

echo
echo "load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| sender | camera | shown | before: recovered | file B/s | rebuilt |" \
    "after: recovered | file B/s | rebuilt | frames read from a mix | CPU ms/frame before / after |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
