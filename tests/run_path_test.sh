#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The sender, its frame library and the receiver find their libraries through
# the run path $ORIGIN alone, in the build tree and once installed: an empty
# element (as in "$ORIGIN:") or any other would load libraries from the
# current directory or elsewhere. Reads the dynamic section with readelf.
# Usage: run_path_test.sh CMAKE BUILD_DIR FILE...
set -euo pipefail
cmake=$1
build_dir=$2
shift 2

failures=0
check() {
    local file=$1 section runpath rpath
    if ! section=$(readelf -d "$file"); then
        echo "FAIL: cannot read the dynamic section of $file"
        failures=$((failures + 1))
        return
    fi
    runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p' <<<"$section")
    rpath=$(sed -n 's/.*(RPATH).*\[\(.*\)\]$/\1/p' <<<"$section")
    if [ "$runpath" != '$ORIGIN' ] || [ -n "$rpath" ]; then
        echo "FAIL: $file: RUNPATH [$runpath] RPATH [$rpath], want RUNPATH [\$ORIGIN] alone"
        failures=$((failures + 1))
    else
        echo "ok: $file"
    fi
}

names=()
for file in "$@"; do
    check "$file"
    names+=("$(basename "$file")")
done

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build_dir" --prefix "$prefix" >/dev/null
for name in "${names[@]}"; do
    found=$(find "$prefix" -name "$name" -type f | head -n 1)
    if [ -z "$found" ]; then
        echo "FAIL: $name is not installed"
        failures=$((failures + 1))
    else
        check "$found"
    fi
done
[ "$failures" -eq 0 ]
