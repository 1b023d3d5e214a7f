#!/usr/bin/env bash
# viewer.sh: the text viewer over a 1 GiB text file with LF line ends, on the
# headless machine, beside cat of the same file to /dev/null (warm cache):
# the first page after Ctrl-V, paging forward to the end, and one page back
# across a block at the end and near the start of the file, and End from the
# first page.
# Usage: bench/viewer.sh [BUILD_DIR]   (default: a fresh Release build in a
# temporary directory). SIZE_MIB sets the file's size (default 1024).
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d -t kvview.XXXXXX)
SIZE_MIB=${SIZE_MIB:-1024}
trap 'rm -rf "$WORK"' EXIT

BUILD=${1:-$WORK/build}
if [ ! -x "$BUILD/bench/korvanel-bench-viewer" ]; then
    echo "building the benchmark (Release) in $BUILD" >&2
    cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD" --target korvanel-bench-viewer >/dev/null
fi
BENCH="$BUILD/bench/korvanel-bench-viewer"

mkdir -p "$WORK/dir"
"$BENCH" --make "$WORK/dir/BIG.TXT" "$SIZE_MIB" >/dev/null
cat "$WORK/dir/BIG.TXT" > /dev/null  # into the page cache
t0=$(date +%s%N)
cat "$WORK/dir/BIG.TXT" > /dev/null
t1=$(date +%s%N)
cat_ms=$(( (t1 - t0) / 1000000 ))

out=$("$BENCH" "$WORK/dir")
get() { printf '%s\n' "$out" | awk -v k="$1" '$1 == k { print $2 }'; }
bytes=$(stat -c %s "$WORK/dir/BIG.TXT")
lines=$(get lines)
forward=$(get forward)
pages=$(( (lines + 20) / 21 ))
forward_ms=$(awk -v p="$pages" -v r="$forward" 'BEGIN { printf "%.0f", (p - 1) / r * 1000 }')

printf 'file: %s bytes, %s lines, %s pages of 21\n' "$bytes" "$lines" "$pages"
printf '%-52s %12s\n' "cat FILE > /dev/null (warm cache)" "$cat_ms ms"
printf '%-52s %12s\n' "Ctrl-V to the first page" "$(get first) ms"
printf '%-52s %12s\n' "PgDn from the first page to the last" "$forward_ms ms"
printf '%-52s %12s\n' "  pages a second" "$forward"
printf '%-52s %12s\n' "PgUp across a block at the end of the file" "$(get back_end) ms"
printf '%-52s %12s\n' "PgUp across a block at its start (block 1 to 0)" "$(get back_start) ms"
printf '%-52s %12s\n' "End from the first page (viewer opened afresh)" "$(get end) ms"
