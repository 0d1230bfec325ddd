#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compression in figures: makes a corpus (licence texts, this repository's
# src/ as a tarball, a generated log, an executable, random bytes, and text at
# the sizes where the rule switches levels), prints framegen_zstd_bench's
# table for it, then the producer's longest calls while its worker
# compresses (framegen_long_call, header pulls spread over 3 s, the
# shortest startup the sender allows).
# Usage: bench/framegen/zstd_bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d /tmp/qrbeam-zstd-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

cat /usr/share/common-licenses/* >"$work/licences.txt" 2>/dev/null
tar -C "$root" -cf "$work/src.tar" src
# A service log: timestamps, levels, request lines with varying numbers.
awk 'BEGIN {
    srand(7); split("INFO INFO INFO WARN DEBUG ERROR", lv, " ");
    split("GET POST PUT", m, " "); split("/api/items /api/users /static/app.js /health /login", p, " ");
    for (i = 0; i < 40000; i++) {
        t = 1700000000 + i * 3 + int(rand() * 3);
        printf "2023-11-14T%02d:%02d:%02d.%03dZ %s [worker-%d] %s %s?id=%d status=%d bytes=%d in %d ms\n",
            int(t / 3600) % 24, int(t / 60) % 60, t % 60, int(rand() * 1000), lv[1 + int(rand() * 6)],
            int(rand() * 8), m[1 + int(rand() * 3)], p[1 + int(rand() * 5)], int(rand() * 100000),
            (rand() < 0.9 ? 200 : 404), int(rand() * 50000), int(rand() * 900)
    }
}' >"$work/service.log"
cp "$(command -v cmake)" "$work/cmake"
head -c 4000000 /dev/urandom >"$work/random.bin"
# Text at the switches between levels: the largest file of each tier.
cat "$work/service.log" "$work/licences.txt" "$work/src.tar" "$work/service.log" \
    "$work/licences.txt" "$work/src.tar" "$work/cmake" >"$work/mixed"
head -c 524288 "$work/mixed" >"$work/mixed-512KiB"
head -c 8388608 "$work/mixed" >"$work/mixed-8MiB"

cd "$work"
echo "== what compression saves and costs (default capacity 585, -e 50)"
"$build/bin/framegen_zstd_bench" licences.txt src.tar service.log cmake random.bin \
    mixed-512KiB mixed-8MiB
echo
echo "== level 19 against the chosen level"
"$build/bin/framegen_zstd_bench" --level 19 licences.txt src.tar service.log mixed-512KiB
echo
echo "== longest producer calls while the worker compresses (header pulls over 3 s)"
for f in licences.txt service.log cmake mixed-8MiB; do
    "$build/bin/framegen_long_call" "$work/$f" 51 300000 585 50 3000 | sed -n '1,5p;8,10p'
done
