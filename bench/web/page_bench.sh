#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Benchmarks the receiver page in headless Chromium: frames read and decoded
# per second from a fake camera playing the real sender's recording, at
# 1280x720 and 1920x1080, the time from the page's load to the decoder being
# loaded (the worker starts with the page), from Start to the first decoded
# frame (the recording's first second, the sender
# starting up without a code, is cut off), and
# the page's weight (gzip -9, as a host would send it). Prints a table.
# The last row runs the page's processes 4 times slower (stopped and resumed
# in a fixed duty cycle, as cpulimit does), standing for a mid-range phone;
# the fake camera keeps its 30 frames a second. "worker ms/frame" is the
# worker's wall time per frame looked at, stops included.
#
# Usage: bench/web/page_bench.sh [BUILD_DIR] [SECONDS] [SITE_DIR]
# (defaults: build, 15, BUILD_DIR/web/site; another SITE_DIR compares a page
# built elsewhere on the same recording)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-15}
site=$(cd "${3:-$build/web/site}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qrbeam-page-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

bash "$root/web/test/record_sender.sh" "$build/bin" "$work/rec" >/dev/null

gzip_bytes() { gzip -9 -c "$1" | wc -c; }
site_raw=0
site_gz=0
for f in "$site"/*; do
    site_raw=$((site_raw + $(stat -c %s "$f")))
    site_gz=$((site_gz + $(gzip_bytes "$f")))
done
single=$build/web/qrbeam-receiver.html

echo "| camera | window in frame | page slowed | read/s | through the decoder/s | with a code/s |" \
    "worker ms/frame | decoder ready | first decoded frame |"
echo "|---|---|---|---|---|---|---|---|---|"
for mode in "1280x720 1.0 1" "1920x1080 1.5 1" "1280x720 1.0 4"; do
    set -- $mode
    size=$1
    scale=$2
    slowdown=$3
    w=${size%x*}
    h=${size#*x}
    ffmpeg -nostdin -loglevel error -ss 1 -i "$work/rec/rec.mkv" \
        -vf "fps=30,scale=iw*$scale:-2,pad=$w:$h:(ow-iw)/2:(oh-ih)/2:color=gray" \
        -pix_fmt yuv420p "$work/camera.y4m"
    line=$(/usr/bin/python3 "$root/web/test/page_driver.py" --site "$site" \
        --video "$work/camera.y4m" --seconds "$seconds" --slowdown "$slowdown")
    read -r _ read_s _ processed_s _ decoded_s _ first_ms _ ready_ms _ worker_ms _ <<<"$line"
    echo "| $size | x$scale | x$slowdown | $read_s | $processed_s | $decoded_s | $worker_ms |" \
        "$ready_ms ms | $first_ms ms |"
    rm -f "$work/camera.y4m"
done
echo
echo "| page | bytes | gzip -9 |"
echo "|---|---|---|"
echo "| site/ (all files) | $site_raw | $site_gz |"
echo "| qrbeam-core.wasm | $(stat -c %s "$site/qrbeam-core.wasm") | $(gzip_bytes "$site/qrbeam-core.wasm") |"
echo "| zxing_reader.wasm | $(stat -c %s "$site/zxing_reader.wasm") | $(gzip_bytes "$site/zxing_reader.wasm") |"
echo "| qrbeam-receiver.html | $(stat -c %s "$single") | $(gzip_bytes "$single") |"
