# SPDX-License-Identifier: MIT
# Shell functions shared by the end-to-end tests and the receiver benchmark:
# an Xvfb of our own, the sender run in it, its window recorded with x11grab.
# Expects: $bin (the build's bin folder), $work (a scratch folder with in/ and
# out/), an array pids=() and a function fail MESSAGE. Every process started
# here is added to pids; stop_started ends them.

stop_started() {
    local p
    for p in "${pids[@]}"; do
        kill -TERM "$p" 2>/dev/null || true
    done
    for p in "${pids[@]}"; do
        wait "$p" 2>/dev/null || true
    done
    pids=()
}

# A window is centred on the 1920x1080 screen when no window manager runs.
window_geometry=660x705
window_origin=630,187

start_xvfb() {
    exec 3>"$work/display"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 2>"$work/xvfb.log" &
    pids+=($!)
    exec 3>&-
    local i
    for i in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.05
    done
    [ -s "$work/display" ] || fail "Xvfb did not start"
    export DISPLAY=:$(head -n1 "$work/display")
    export SDL_VIDEODRIVER=x11 DBUS_SESSION_BUS_ADDRESS=disabled:
    export MESA_SHADER_CACHE_DIR=$work/mesa-cache
}

# record_start FPS [FILE [SIZE ORIGIN]]: records the window (or the region
# SIZE at ORIGIN, such as 1920x1080 0,0) losslessly into FILE (default
# $work/rec.mkv), in the background. With record_wall_clock=1 the frames keep
# the grabber's own timestamps (the wall clock) instead of starting at 0.
record_start() {
    recording=${2:-$work/rec.mkv}
    local times=()
    [ "${record_wall_clock:-0}" = 0 ] || times=(-copyts)
    ffmpeg -nostdin -loglevel error -f x11grab -draw_mouse 0 -framerate "$1" \
        -video_size "${3:-$window_geometry}" -i "$DISPLAY+${4:-$window_origin}" \
        "${times[@]}" -c:v libx264rgb -preset ultrafast -qp 0 -y "$recording" 2>"$work/ffmpeg.log" &
    recorder=$!
    pids+=($recorder)
    sleep 0.5 # x11grab loses its first frames
}

record_stop() {
    sleep 0.3
    kill -TERM "$recorder"
    wait "$recorder" || true
    [ -s "$recording" ] || fail "no recording"
}

# wait_for_code SECONDS: waits until the screen shows a QR code, checking a
# screenshot every tenth of a second; fails when none came in SECONDS.
wait_for_code() {
    local deadline=$((SECONDS + $1))
    while [ "$SECONDS" -lt "$deadline" ]; do
        xwd -root -silent >"$work/screen.xwd" 2>/dev/null &&
            zbarimg -q --raw "$work/screen.xwd" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    fail "no code on the screen within $1 s"
}

# quit_sender PID: presses q in the sender's window and waits for it to end
# with status 0.
quit_sender() {
    xdotool key q
    local status=0
    wait "$1" || status=$?
    [ "$status" = 0 ] || fail "sender exited with status $status: $(cat "$work/sender.log")"
}

# send ARGS...: runs the sender to its end; its standard error goes to sender.log.
send() {
    # The sender's own tests look for its leaks; here only the transfer counts.
    ASAN_OPTIONS=detect_leaks=0 "$bin/qrbeam" "$@" 2>"$work/sender.log" ||
        fail "sender exited with status $?: $(cat "$work/sender.log")"
}

# receive VIDEO [OPTIONS...]: qrbeam-recv into out/, must exit 0.
receive() {
    local status=0
    "$bin/qrbeam-recv" -o "$work/out" "$@" 2>"$work/recv.log" || status=$?
    cat "$work/recv.log" >&2
    [ "$status" = 0 ] || fail "qrbeam-recv exited with status $status"
}

same_bytes() {
    cmp "$work/in/$1" "$work/out/$1" || fail "'$1' differs from what was sent"
}

only_outputs() {
    local want have
    want=$(printf '%s\n' "$@" | sort)
    have=$(ls -A "$work/out" | sort)
    [ "$want" = "$have" ] || fail "output folder holds '$(echo $have)', expected '$(echo $want)'"
}

random_file() {
    head -c "$2" /dev/urandom >"$work/in/$1"
}

