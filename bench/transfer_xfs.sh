#!/usr/bin/env bash
# transfer_xfs.sh: Korvanel's Copy Tagged of one 1 GiB file inside an xfs
# loop image (reflink on) beside cp --reflink=always of the same file, in the
# same run, in a private mount namespace of this script (root; skipped with
# a message where the kernel or the tools refuse). For each copy: its time,
# the blocks the file system used for it (df before and after, synced) and
# whether its extents are shared with the source (filefrag). Korvanel runs
# headless (bench/transfer.cpp), its copy on the disk when the command
# ends; "cp --reflink=always && sync -f" is timed as well, the peer of that.
# Each time is the median of RUNS runs (default 5), taken in turns, the copy
# removed and the disk synced before every run.
# Usage: bench/transfer_xfs.sh [BUILD_DIR]   (default: a fresh Release build)
set -euo pipefail

RUNS=${RUNS:-5}
# shellcheck source=bench/transfer_lib.sh
. "$(dirname "$0")/transfer_lib.sh"
if ! command -v mkfs.xfs >/dev/null || ! command -v filefrag >/dev/null; then
    printf '%s\n' "mkfs.xfs or filefrag missing: skipped" >&2
    exit 0
fi
kv_in_private_namespace "$0" "${1:-}"
WORK=$(mktemp -d -t kvxfs.XXXXXX)
cleanup() {
    umount "$WORK/xfs" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/xfs"
truncate -s 4G "$WORK/xfs.img"
mkfs.xfs -q -f -m reflink=1 "$WORK/xfs.img" || { say "mkfs.xfs refused: skipped"; exit 0; }
mount -o loop "$WORK/xfs.img" "$WORK/xfs" || { say "cannot mount the xfs image: skipped"; exit 0; }
mkdir "$WORK/xfs/src"
head -c 1073741824 /dev/urandom > "$WORK/xfs/src/BIG.BIN"
sync

now() { date +%s.%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
used_kib() { sync; df -k --output=used "$WORK/xfs" | tail -1; }
fresh() { rm -rf "$WORK/xfs/out"; mkdir "$WORK/xfs/out"; sync; }
shared() { filefrag -v "$1" | grep -q shared && echo yes || echo no; }

cps=() syncs=() kvs=()
cp_used=0 kv_used=0
for _ in $(seq "$RUNS"); do
    fresh
    before=$(used_kib)
    t0=$(now)
    cp --reflink=always "$WORK/xfs/src/BIG.BIN" "$WORK/xfs/out/"
    cps+=("$(echo "$(now) - $t0" | bc)")
    cp_used=$(( $(used_kib) - before ))
    cp_shared=$(shared "$WORK/xfs/out/BIG.BIN")
    fresh
    t0=$(now)
    cp --reflink=always "$WORK/xfs/src/BIG.BIN" "$WORK/xfs/out/" && sync -f "$WORK/xfs/out"
    syncs+=("$(echo "$(now) - $t0" | bc)")
    fresh
    before=$(used_kib)
    kvs+=("$("$TRANSFER" "$WORK/xfs/out" "$WORK/xfs/src")")
    kv_used=$(( $(used_kib) - before ))
    kv_shared=$(shared "$WORK/xfs/out/BIG.BIN")
    cmp -s "$WORK/xfs/src/BIG.BIN" "$WORK/xfs/out/BIG.BIN" || { say "the copy differs"; exit 1; }
done
cp_s=$(printf '%s\n' "${cps[@]}" | median)
sync_s=$(printf '%s\n' "${syncs[@]}" | median)
kv_s=$(printf '%s\n' "${kvs[@]}" | median)
printf '\nCopy Tagged of one 1 GiB file in an xfs image (reflink=1) beside cp --reflink=always (%s), median of %s runs, load %s\n' \
    "$(cp --version | head -1)" "$RUNS" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-10s | %10s | %14s | %15s |\n' "" "time" "new blocks KiB" "extents shared"
printf '| %-10s | %7.2f ms | %14s | %15s |\n' "Korvanel" "$(echo "$kv_s * 1000" | bc -l)" "$kv_used" "$kv_shared"
printf '| %-10s | %7.2f ms | %14s | %15s |\n' "cp" "$(echo "$cp_s * 1000" | bc -l)" "$cp_used" "$cp_shared"
printf '| %-10s | %7.2f ms | %14s | %15s |\n' "cp, sync" "$(echo "$sync_s * 1000" | bc -l)" "" ""
printf 'Korvanel / cp: %.2f x; Korvanel / (cp && sync -f): %.2f x; load after %s\n' "$(echo "$kv_s / $cp_s" | bc -l)" \
    "$(echo "$kv_s / $sync_s" | bc -l)" "$(cut -d' ' -f1-3 /proc/loadavg)"
