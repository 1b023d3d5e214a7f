#!/usr/bin/env bash
# transfer.sh: Korvanel's Copy Tagged beside cp, in the same run, on the
# same file system, page cache warm: one 1 GiB file; 1 000 files of 1 MiB;
# 1 000 files of 1 KB. Korvanel runs headless (bench/transfer.cpp): the
# time from the C key until the program waits again, the write-protect test
# of each file included; the 1 000 files are two listings of 500 (a listing
# holds at most 510 entries), copied into one target directory. cp copies
# the same files into a fresh directory with one command. Each figure is
# the median of RUNS runs (default 5), taken in turns with cp; the target is
# removed and the disk synced before every run.
# Usage: bench/transfer.sh [BUILD_DIR]   (default: a fresh Release build)
#   WORK=DIR puts the data there (default: a temporary directory).
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-5}
WORK=${WORK:-$(mktemp -d -t kvtransfer.XXXXXX)}
cleanup() { rm -rf "$WORK"; }
trap cleanup EXIT
say() { printf '%s\n' "$*" >&2; }

BUILD=${1:-$WORK/build}
if [ ! -x "$BUILD/bench/korvanel-bench-transfer" ]; then
    say "building Korvanel (Release) in $BUILD"
    cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD" --target korvanel-bench-transfer >/dev/null
fi
TRANSFER="$BUILD/bench/korvanel-bench-transfer"

say "making the files in $WORK"
mkdir -p "$WORK/big" "$WORK/m1" "$WORK/m2" "$WORK/k1" "$WORK/k2"
head -c 1073741824 /dev/urandom > "$WORK/big/BIG.BIN"
for i in $(seq -w 1 500); do
    head -c 1048576 /dev/urandom > "$WORK/m1/A$i.BIN"
    head -c 1048576 /dev/urandom > "$WORK/m2/B$i.BIN"
    head -c 1000 /dev/urandom > "$WORK/k1/A$i.BIN"
    head -c 1000 /dev/urandom > "$WORK/k2/B$i.BIN"
done
cat "$WORK"/big/* "$WORK"/m1/* "$WORK"/m2/* "$WORK"/k1/* "$WORK"/k2/* > /dev/null

now() { date +%s.%N; }
fresh() { rm -rf "$WORK/out"; sync; mkdir "$WORK/out"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One figure: cp's and Korvanel's medians for the given source directories.
measure() {
    local label=$1; shift
    local cps=() kvs=()
    for _ in $(seq "$RUNS"); do
        fresh
        local files=()
        for dir in "$@"; do files+=("$WORK/$dir"/*); done
        local t0; t0=$(now)
        cp "${files[@]}" "$WORK/out/"
        cps+=("$(echo "$(now) - $t0" | bc)")
        fresh
        local dirs=()
        for dir in "$@"; do dirs+=("$WORK/$dir"); done
        kvs+=("$("$TRANSFER" "$WORK/out" "${dirs[@]}")")
        cmp -s "${files[0]}" "$WORK/out/$(basename "${files[0]}")" || { say "the copy differs"; exit 1; }
    done
    local cp_s kv_s
    cp_s=$(printf '%s\n' "${cps[@]}" | median)
    kv_s=$(printf '%s\n' "${kvs[@]}" | median)
    printf '| %-22s | %8.3f s | %8.3f s | %5.2f x |\n' "$label" "$kv_s" "$cp_s" "$(echo "$kv_s / $cp_s" | bc -l)"
}

printf '\nCopy Tagged beside cp (%s), median of %s runs, %s\n' "$(cp --version | head -1)" "$RUNS" \
    "$(df -T "$WORK" | awk 'NR == 2 { print $2 }')"
printf '| %-22s | %10s | %10s | %7s |\n' "" "Korvanel" "cp" "ratio"
measure "1 GiB file" big
measure "1 000 files of 1 MiB" m1 m2
measure "1 000 files of 1 KB" k1 k2
