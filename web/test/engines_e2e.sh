#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The page end to end in one browser engine (Chromium, Firefox ESR or
# WebKitGTK, engine_driver.py), its camera fed the sender's frames as PNG
# images (test_camera.js). Two runs: the served page reloaded half way
# through the file, which must resume from what it kept and complete byte
# for byte; then the one-file page opened as file://, which must rebuild it
# too. Usage: engines_e2e.sh ENGINE WEB_OUT FRAMES_PROGRAM
set -euo pipefail

engine=$1
web_out=$(cd "$2" && pwd)
frames_program=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qrbeam-engine-$engine.XXXXXX")
trap 'rm -rf "$work"' EXIT

# 20 KB of random bytes: about 70 frames a pass, so a slow sender gives
# the driver time to reload half way.
mkdir "$work/in"
head -c 20000 /dev/urandom >"$work/in/engine test.bin"
"$frames_program" -s 1 "$work/in/engine test.bin" "$work/frames" >/dev/null
ffmpeg -nostdin -loglevel error -i "$work/frames/frame-%06d.pgm" "$work/frames/frame-%06d.png"
rm "$work/frames"/*.pgm

drive() {
    /usr/bin/python3 "$here/engine_driver.py" --engine "$engine" --frames "$work/frames" \
        --expect "$work/in" --timeout 150 "$@"
}
drive --site "$web_out/site" --sender-fps 4 --resume 'engine test.bin'
drive --file "$web_out/qrbeam-receiver.html" --sender-fps 15
