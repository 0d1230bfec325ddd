#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Frame pacing of qrbeam under Xvfb, measured from outside the program.
#
# For each row it runs qrbeam (looping over a 1 MB file) with the swap logger
# preloaded, lets it settle, then for SECONDS reads every buffer swap and the
# CPU time of each thread (/proc/PID/task/*/stat), and prints one table row:
# achieved frames per second, median/p95/p99 of the intervals between swaps,
# intervals longer than 1.5 periods (frames late by more than half a period),
# CPU per thread, and the time from program start to the first swap.
# The window rows run without a window manager; the fullscreen row runs
# under evilwm and switches with the f key.
#
# Usage: bench/sender/pacing.sh [-b BUILD_DIR] [-p QRBEAM] [-s SECONDS] [-r ROWS]
#   BUILD_DIR  build tree with bin/qrbeam and bin/qrbeam_swap_log.so (default: build)
#   QRBEAM     another qrbeam binary to measure (default: BUILD_DIR/bin/qrbeam)
#   SECONDS    measuring time per row (default: 12)
#   ROWS       space-separated MODE:FPS list (default: "window:5 window:17
#              window:30 window:60 fullscreen:60")
# Needs: Xvfb, evilwm, xdotool (scripts/install-deps).
set -euo pipefail

build=build
program=""
seconds=12
rows="window:5 window:17 window:30 window:60 fullscreen:60"
while getopts "b:p:s:r:" opt; do
    case $opt in
    b) build=$OPTARG ;;
    p) program=$OPTARG ;;
    s) seconds=$OPTARG ;;
    r) rows=$OPTARG ;;
    *) sed -n '2,20p' "$0"; exit 2 ;;
    esac
done
program=${program:-$build/bin/qrbeam}
swap_log=$build/bin/qrbeam_swap_log.so
for f in "$program" "$swap_log"; do
    [ -e "$f" ] || { echo "pacing.sh: missing $f (build qrbeam and swap_log first)" >&2; exit 1; }
done
program=$(realpath "$program")
swap_log=$(realpath "$swap_log")

tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$tmp"
}
trap cleanup EXIT

# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
    local deadline=$((SECONDS + $2))
    until eval "$1"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.05
    done
}

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$tmp/display" \
    >/dev/null 2>&1 &
pids+=($!)
wait_for '[ -s "$tmp/display" ]' 20 || { echo "pacing.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -1 "$tmp/display")
head -c 1000000 /dev/urandom >"$tmp/payload.bin"

clk_tck=$(getconf CLK_TCK)

# Prints "NAME TICKS" for each thread of process $1 (utime + stime).
thread_ticks() {
    local stat comm rest
    for t in /proc/"$1"/task/*; do
        stat=$(cat "$t/stat" 2>/dev/null) || continue
        comm=$(cat "$t/comm" 2>/dev/null | tr ' ' '_')
        rest=${stat##*) }
        # After "pid (comm) " the fields start at 3 (state): utime is 14, stime 15.
        awk -v name="$comm" '{ print name, $12 + $13 }' <<<"$rest"
    done
}

swap_count() {
    grep -c '^swap ' "$1" || true
}

has_swapped() {
    [ -s "$1" ] && grep -q '^swap ' "$1"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores, $seconds s per row"
echo
printf '| mode | target fps | achieved fps | median ms | p95 ms | p99 ms | late > 1.5 periods | main CPU %% | renderer CPU %% | other threads CPU %% | start to first frame ms |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|\n'

wm_pid=""
for row in $rows; do
    mode=${row%%:*}
    fps=${row##*:}
    log=$tmp/swaps-$mode-$fps.log

    if [ "$mode" = fullscreen ] && [ -z "$wm_pid" ]; then
        evilwm -fn fixed >/dev/null 2>&1 &
        wm_pid=$!
        pids+=("$wm_pid")
        sleep 0.5
    fi

    env --default-signal=INT,TERM SDL_VIDEODRIVER=x11 DBUS_SESSION_BUS_ADDRESS=disabled: \
        MESA_SHADER_CACHE_DIR="$tmp/mesa" LD_PRELOAD="$swap_log" QRBEAM_SWAP_LOG="$log" \
        "$program" -l -s "$fps" -t 3 "$tmp/payload.bin" >"$tmp/out" 2>"$tmp/err" &
    pid=$!
    pids+=("$pid")
    if ! wait_for 'has_swapped "$log"' 30; then
        echo "pacing.sh: no frame at $row" >&2
        cat "$tmp/err" >&2
        exit 1
    fi
    if [ "$mode" = fullscreen ]; then
        xdotool search --sync --onlyvisible --name "Optical file transfer upload" >/dev/null
        xdotool key f
    fi
    sleep 2 # settle: past the first frames, and past the mode switch

    n0=$(swap_count "$log")
    thread_ticks "$pid" >"$tmp/cpu0"
    t0=$(date +%s.%N)
    sleep "$seconds"
    n1=$(swap_count "$log")
    thread_ticks "$pid" >"$tmp/cpu1"
    t1=$(date +%s.%N)
    kill -TERM "$pid"
    wait "$pid" || true

    # CPU per thread over the window, in percent of one core.
    cpu=$(awk -v t0="$t0" -v t1="$t1" -v tck="$clk_tck" '
        BEGIN { dt = t1 - t0 }
        FNR == NR { before[$1] += $2; next }
        { after[$1] += $2 }
        END {
            for (n in after) {
                pct = (after[n] - before[n]) / tck / dt * 100
                if (n == "qrbeam") main = pct
                else if (n == "RendererThr") rend = pct
                else { others = others sprintf("%s%s %.1f", sep, n, pct); sep = ", " }
            }
            printf "%.1f|%.1f|%s", main, rend, others
        }' "$tmp/cpu0" "$tmp/cpu1")

    awk -v n0="$n0" -v n1="$n1" -v fps="$fps" -v mode="$mode" -v cpu="$cpu" '
        $1 == "start" && start == "" { start = $2 }
        $1 == "swap" {
            ++k
            if (k == 1) first = $2
            if (k > n0 && k <= n1) t[++m] = $2
        }
        END {
            period = 1000 / fps
            for (i = 2; i <= m; ++i) d[i - 1] = (t[i] - t[i - 1]) * 1000
            n = m - 1
            late = 0
            for (i = 1; i <= n; ++i) if (d[i] > 1.5 * period) ++late
            # insertion sort: a few hundred values
            for (i = 2; i <= n; ++i) {
                v = d[i]; j = i - 1
                while (j >= 1 && d[j] > v) { d[j + 1] = d[j]; --j }
                d[j + 1] = v
            }
            split(cpu, c, "|")
            printf "| %s | %d | %.2f | %.1f | %.1f | %.1f | %d of %d | %s | %s | %s | %.0f |\n",
                mode, fps, n / (t[m] - t[1]), pct(50), pct(95), pct(99), late, n,
                c[1], c[2], c[3], (first - start) * 1000
        }
        function pct(p,   r) { r = int(p / 100 * n + 0.999999); if (r < 1) r = 1; return d[r] }
    ' "$log"
done
