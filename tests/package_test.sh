#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package, made from this build by packaging/make-deb, unpacked
# into a throwaway root (never the machine's own /usr) and used from there:
# the version everywhere is the project's; lintian finds no error; the
# programs run from the root and find their frame library there; a file goes
# through the installed qrbeam-frames and comes back byte for byte from the
# installed qrbeam-recv; the font link points into fonts-noto-mono, which the
# package depends on; and man renders every manual page without a warning.
# Usage: package_test.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
source_dir=$1
build_dir=$2
version=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/qrbeam-package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

deb=$("$source_dir/packaging/make-deb" "$build_dir" "$work") || {
    echo "FAIL: make-deb did not make the package"
    exit 1
}
echo "package: $deb"
[ "$(basename "$deb")" = "qrbeam_${version}_$(dpkg --print-architecture).deb" ] ||
    fail "package named $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
    fail "package version $(dpkg-deb -f "$deb" Version), want $version"
depends=$(dpkg-deb -f "$deb" Depends)
for want in libc6 libsdl2 libavformat libgl1 fonts-noto-mono; do
    grep -q "$want" <<<"$depends" || fail "Depends lacks $want: $depends"
done

if ! lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1; then
    fail "lintian reports errors:"
    cat "$work/lintian.log"
fi
grep -v '^E:' "$work/lintian.log" || true

root=$work/root
dpkg-deb -x "$deb" "$root"
lib=$root/usr/lib/qrbeam

# Each program answers --version with the project's version, started through
# its link in /usr/bin, with no library path from the build.
for program in qrbeam qrbeam-recv qrbeam-frames; do
    [ -L "$root/usr/bin/$program" ] || fail "/usr/bin/$program is not a link"
    out=$(env -u LD_LIBRARY_PATH "$root/usr/bin/$program" --version 2>&1) ||
        fail "$program --version exited with $?: $out"
    grep -qF "$version" <<<"$out" || fail "$program --version says '$out', want $version"
done
grep -qF "$lib/libFramegen.so" <(env -u LD_LIBRARY_PATH ldd "$lib/qrbeam-frames") ||
    fail "qrbeam-frames does not load the frame library of the unpacked root"

# The font link resolves, once installed, to fonts-noto-mono's font.
link=$(readlink "$lib/NotoMono-Regular.ttf") || fail "no font link in /usr/lib/qrbeam"
font=$(realpath -m "/usr/lib/qrbeam/$link")
dpkg -S "$font" 2>/dev/null | grep -q '^fonts-noto-mono:' ||
    fail "the font link points to $font, not a file of fonts-noto-mono"

# A file through the installed frame writer and receiver.
mkdir -p "$work/in" "$work/out"
head -c 20000 /dev/urandom >"$work/in/sample.bin"
(cd "$work/in" && "$root/usr/bin/qrbeam-frames" -t 0 sample.bin "$work/frames") >/dev/null ||
    fail "qrbeam-frames failed"
"$root/usr/bin/qrbeam-recv" -q -o "$work/out" "$work/frames" >/dev/null 2>"$work/recv.log" ||
    fail "qrbeam-recv exited with $?: $(cat "$work/recv.log")"
cmp "$work/in/sample.bin" "$work/out/sample.bin" || fail "the received file differs"

# The manual pages render, without a warning from groff, with the version.
for page in qrbeam qrbeam-recv qrbeam-frames; do
    file=$root/usr/share/man/man1/$page.1.gz
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>"$work/man.log") ||
        fail "man -l $page.1.gz exited with $?"
    [ -s "$work/man.log" ] && fail "man warns about $page.1.gz: $(cat "$work/man.log")"
    for want in "qrbeam $version" "EXIT STATUS" "EXAMPLES"; do
        grep -qF "$want" <<<"$text" || fail "$page(1) lacks '$want'"
    done
done
grep -qF "frames read" <(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$root/usr/share/man/man1/qrbeam.1.gz") ||
    fail "qrbeam(1) lacks the camera-settings table"

[ "$failures" -eq 0 ] && echo "ok: the package installs and works from $root"
[ "$failures" -eq 0 ]
