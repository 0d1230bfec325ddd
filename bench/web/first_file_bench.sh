#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the receiver page from the click on Start to the first file listed,
# with a fake camera playing the real sender's recording (two files; the
# first is 9000 bytes). Takes one or more page folders and runs them in turn,
# RUNS times each, so two builds of the page (say main's and a branch's) meet
# the same recording and the same load; prints each run with the load
# average, then the median per folder. The sender's own schedule (about 1 s
# to start, 3 s of header frames, 1.6 s of data) puts a floor near 5.5 s.
#
# Usage: bench/web/first_file_bench.sh BUILD_DIR RUNS SITE_DIR...
#   BUILD_DIR gives bin/qrbeam and bin/qrbeam-recv for the recording.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
runs=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/qrbeam-first-file.XXXXXX")
trap 'rm -rf "$work"' EXIT

bash "$root/web/test/record_sender.sh" "$build/bin" "$work/rec" >/dev/null
ffmpeg -nostdin -loglevel error -i "$work/rec/rec.mkv" \
    -vf "fps=30,pad=1280:720:(ow-iw)/2:(oh-ih)/2:color=gray" -pix_fmt yuv420p "$work/camera.y4m"

echo "| page | run | load (1 min) | Start to first file |"
echo "|---|---|---|---|"
for run in $(seq "$runs"); do
    for site in "$@"; do
        load=$(cut -d' ' -f1 /proc/loadavg)
        line=$(/usr/bin/python3 "$root/web/test/page_driver.py" --site "$site" \
            --video "$work/camera.y4m" --first-file --timeout 120)
        ms=${line#first-file-ms }
        echo "$site $ms" >>"$work/times"
        echo "| $site | $run | $load | $ms ms |"
    done
done
echo
echo "| page | median |"
echo "|---|---|"
for site in "$@"; do
    median=$(awk -v s="$site" '$1 == s { print $2 }' "$work/times" | sort -n |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    echo "| $site | $median ms |"
done
