#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The page end to end in headless Chromium: the sender's recording (made by
# record_sender.sh) becomes a y4m that Chromium plays as its camera, and
# page_driver.py clicks Start, downloads the files and compares them.
#
# Usage: browser_e2e.sh CASE WEB_OUT [REC_DIR]
#   clean:       served on 127.0.0.1, the window as filmed, in a 1280x720 frame;
#                checked installable, then received with the server stopped
#                (the page comes from its service worker's cache)
#   degraded:    served, the window at 60% size, blurred and noised
#   single_file: the one-file page opened as file://, clean video
#   bitmap:      served, clean video, frames taken as ImageBitmaps, as in
#                browsers without VideoFrames
#   canvas:      served, clean video, frames drawn on a canvas and read out
#                where the worker looks, as Firefox takes them
#   too_large:   served, clean video, the page's size limit lowered below the
#                first file's size: it is listed with the reason, and still is
#                after the other one arrives
#   budget:      served, clean video, the memory kept for finished files
#                lowered to hold one and the storage quota made tiny (so files
#                stay in memory): the second waits (and says so) until the
#                first is saved and let go; both saved files' memory is let go
#   phone:       served, clean video, a phone's screen held upright: the layout
#                while receiving and when done; the camera's track ended
#                mid-file, Start pressed again, and the files still complete
#   phone_landscape: the same screen held sideways, the camera left alone
#   look:        served, clean video, a phone's screen held upright, then
#                sideways: axe-core finds nothing serious or critical and no
#                number is split from its unit when idle, receiving, with
#                files listed and with Details open; Save all and Share all
#                stay while a file is unsaved; Details clears the aiming frame
#   progress:    served, the whole recording at an eighth of its speed: every
#                time left shown is within 0.5x-2x of the time the file
#                really took, and after the last file, once the sender comes
#                round to the first again, the page says all files are
#                received and turns the camera off
#   resume:      served, the first file's pass filmed at a third of its speed;
#                reloaded with the file about half received, it resumes from
#                what was kept and completes
#   damaged:     as resume, with what was kept poisoned before the reload (the
#                header gone, a batch of frames that is no bytes, a finished
#                file without its Blob, and a transfer never named whose kept
#                data frames include a damaged one): each is told in a line,
#                the rest resumes, and the file completes
#   kept_file:   served, clean video, the memory budget below the two files'
#                size; hidden and back (the camera stops);
#                both files received, the page reloaded: it asks first, then
#                lists them again without the camera; saved with no room to
#                mark them so (?room=0), they are gone after the next reload
#   full:        as resume, the page given room for a few frames only
#                (?room): the page says storage is full, the file
#                still arrives, and after a reload with room again nothing of
#                it is resumed or listed
#   mixed:       no recording: a camera that sees every other frame of a
#                file's pass only blended into the frame before it
#                (mixed_camera.mjs), served and as the single file; the file
#                completes only through blend recovery (needs QRBEAM_FRAMES,
#                the frames program, and QRBEAM_NODE)
#   mixed_mute:  the same, with a recovery worker that stops answering after
#                a few frames: the page must say so once, start a new one, and
#                the file must still complete
set -euo pipefail

case_name=$1
web_out=$(cd "$2" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qrbeam-web-$case_name.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ "$case_name" = mixed ] || [ "$case_name" = mixed_mute ]; then
    # 6000 bytes at 4 pixels a module, a fifth of the data frames to spare:
    # the frames shown alone are 7 of the 13 it needs.
    mkdir "$work/in"
    head -c 6000 /dev/urandom >"$work/in/mixed.bin"
    "$QRBEAM_FRAMES" -s 4 -e 20 "$work/in/mixed.bin" "$work/frames" >/dev/null
    "$QRBEAM_NODE" "$here/mixed_camera.mjs" "$work/frames" "$work/camera.y4m"
    pages=(--site="$web_out/site" --file="$web_out/qrbeam-receiver.html")
    extra=()
    if [ "$case_name" = mixed_mute ]; then
        pages=(--site="$web_out/site")
        extra=(--query '?recovery=mute' --expect-note 'not read for a while')
    fi
    for page in "${pages[@]}"; do
        /usr/bin/python3 "$here/page_driver.py" "$page" --video "$work/camera.y4m" \
            --expect "$work/in" --expect-recovered --timeout 60 "${extra[@]}"
    done
    exit 0
fi
rec=$(cd "$3" && pwd)

frame='pad=1280:720:(ow-iw)/2:(oh-ih)/2:color=gray'
case $case_name in
clean | single_file | bitmap | canvas | too_large | budget | phone | phone_landscape | kept_file | look)
    filters="fps=30,$frame"
    ;;
resume | damaged | full)
    # The first file's pass (start, header frames, data frames) and at most
    # the second one's header frames, slowed down so the driver can catch it
    # half way; in a smaller frame to keep the y4m small. The second file's
    # data frames start 11.7 s in at the earliest (1 s to start, 3 s of
    # header frames, 1.7 s of data, a 3 s pause, 3 s of header frames); the
    # margin is for a sender slow to start on a busy machine.
    filters="trim=0:11,setpts=3*PTS,fps=30,pad=720:720:(ow-iw)/2:(oh-ih)/2:color=gray"
    ;;
degraded) filters="fps=30,scale=iw*0.6:-2,gblur=sigma=0.8,noise=alls=12:allf=t,$frame" ;;
progress)
    # Slowed, so each file is read for long enough that times left show
    # (both are complete within their header phase: seconds at full speed);
    # 8 frames a second still film each sender frame three times over and
    # keep the y4m small.
    filters="setpts=8*PTS,fps=8,pad=720:720:(ow-iw)/2:(oh-ih)/2:color=gray"
    ;;
*)
    echo "browser_e2e: unknown case '$case_name'" >&2
    exit 2
    ;;
esac
ffmpeg -nostdin -loglevel error -i "$rec/rec.mkv" -vf "$filters" -pix_fmt yuv420p \
    "$work/camera.y4m"

if [ "$case_name" = single_file ]; then
    page=(--file "$web_out/qrbeam-receiver.html")
else
    page=(--site "$web_out/site")
fi
if [ "$case_name" = clean ]; then
    page+=(--offline)
fi
if [ "$case_name" = bitmap ] || [ "$case_name" = canvas ]; then
    page+=(--query "?frames=$case_name")
fi
expect=$rec/in
case $case_name in
too_large)
    mkdir "$work/expect"
    cp "$rec/in/notes.txt" "$work/expect/"
    expect=$work/expect
    page+=(--query '?limit=6000'
        --expect-listed "'first report.pdf' \(9.0\sKB\) is larger than this page's limit of 6.0\sKB")
    ;;
budget)
    page+=(--query '?budget=10000' --expect-seen "'notes.txt' \(5.0\sKB\) is complete but waits for room"
        --check-released --quota 4096)
    ;;
phone) page+=(--phone portrait --stop-camera) ;;
phone_landscape) page+=(--phone landscape) ;;
look) page+=(--phone portrait --look) ;;
progress) page+=(--progress 2) ;;
resume | damaged | full)
    mkdir "$work/expect"
    cp "$rec/in/first report.pdf" "$work/expect/"
    expect=$work/expect
    page+=(--storage "$case_name")
    # Room for a few frames of it: storage fills midway.
    [ "$case_name" != full ] || page+=(--query '?room=1800')
    ;;
kept_file)
    # Both files (14 KB) are listed unsaved under a 10 KB memory budget:
    # kept files are on disk and do not count against it.
    page+=(--storage kept_file --query '?budget=10000')
    ;;
esac
/usr/bin/python3 "$here/page_driver.py" "${page[@]}" --video "$work/camera.y4m" \
    --expect "$expect" --timeout 120
