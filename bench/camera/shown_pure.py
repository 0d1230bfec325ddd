#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How much of each data frame a camera video showed unmixed, and whether the
receiver got it back.

A phone's rolling shutter reads the picture's rows one after another, and each
row integrates its exposure, so a camera frame shows a sender frame alone only
in the rows whose exposure fell within its time on screen; the rest are mixed
with the frame before or after. This prints, for the data frames shown, how
many of the symbol's picture rows the best camera frame showed the frame
alone in, bucketed, with the share the receiver got back in each bucket.

Usage: shown_pure.py RECORDING_FRAMES CAMERA_FRAMES TRUTH
  RECORDING_FRAMES  blend_replay --no-recovery --frames on camera_count --dump
                    of the lossless recording (which data frame each grab shows)
  CAMERA_FRAMES     blend_replay --frames on the dump of the camera video
                    (what each camera frame gave, and the symbol's rows)
  TRUTH             camera_model --truth for that camera video
"""
import statistics
import sys


def frame_lines(path):
    with open(path) as f:
        for line in f:
            words = line.split()
            if words and words[0].isdigit():
                yield int(words[0]), words[1:]


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    # The data frame each grab of the recording shows.
    grab_frame = {}
    for grab, words in frame_lines(argv[1]):
        if len(words) == 2 and words[0] == "read" and words[1].isdigit():
            grab_frame[grab] = int(words[1])
    got, rows = set(), []
    for _, words in frame_lines(argv[2]):
        got.update(int(w) for w in words[1:] if w.isdigit())
        rows += [w[5:] for w in words if w.startswith("rows=")]
    if not rows:
        sys.exit("shown_pure.py: no sampled camera frame gives the symbol's rows")
    top = statistics.median(int(r.split("-")[0]) for r in rows)
    bottom = statistics.median(int(r.split("-")[1]) for r in rows)
    height = bottom - top + 1
    best = {}
    for _, words in frame_lines(argv[3]):
        for item in words:
            grab, _, pure = item.split(":")
            frame = grab_frame.get(int(grab))
            first, last = (-1, -1) if pure == "-" else (int(v) for v in pure.split("-"))
            if frame is None:
                continue
            inside = max(0, min(last, bottom) - max(first, top) + 1) if first >= 0 else 0
            best[frame] = max(best.get(frame, 0), inside / height)
    buckets = [(0, 0.25), (0.25, 0.5), (0.5, 0.75), (0.75, 1.0), (1.0, 1.01)]
    print(f"symbol rows {top:.0f}-{bottom:.0f}; {len(best)} data frames shown, "
          f"{len(best.keys() & got)} got back")
    print()
    print("| symbol rows shown alone, best camera frame | data frames | got back | share |")
    print("|---|---|---|---|")
    for low, high in buckets:
        frames = [f for f, share in best.items() if low <= share < high]
        back = sum(f in got for f in frames)
        label = "all" if low == 1.0 else f"{low:.0%} to {high:.0%}"
        share = f"{back / len(frames):.0%}" if frames else "-"
        print(f"| {label} | {len(frames)} | {back} | {share} |")


if __name__ == "__main__":
    main(sys.argv)
