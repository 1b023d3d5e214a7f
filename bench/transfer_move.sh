#!/usr/bin/env bash
# transfer_move.sh: Korvanel's Move Tagged of 500 files of 1 KB (1 000
# bytes) to another file system beside mv of the same files, in the same
# run: onto a tmpfs and onto an ext4 loop image, both mounted in a private
# mount namespace of this script (root; skipped with a message where the
# kernel refuses). Korvanel runs headless (bench/transfer.cpp -m): the time
# from the V key (Move Tagged) until the program waits again; each file is copied, put on
# the disk with its directory, and only then its source deleted. mv copies
# and deletes the same files with one command. Each figure is the median of
# RUNS runs (default 5), taken in turns, the files made afresh and the disk
# synced before every run.
# Usage: bench/transfer_move.sh [BUILD_DIR]   (default: a fresh Release build)
set -euo pipefail

RUNS=${RUNS:-5}
# shellcheck source=bench/transfer_lib.sh
. "$(dirname "$0")/transfer_lib.sh"
kv_in_private_namespace "$0" "${1:-}"
WORK=$(mktemp -d -t kvmove.XXXXXX)
cleanup() {
    umount "$WORK/tmpfs" 2>/dev/null || true
    umount "$WORK/ext4" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/src" "$WORK/tmpfs" "$WORK/ext4"
mount -t tmpfs -o size=64m tmpfs "$WORK/tmpfs" || { say "cannot mount a tmpfs: skipped"; exit 0; }
truncate -s 512M "$WORK/ext4.img"
mkfs.ext4 -q -F "$WORK/ext4.img"
mount -o loop "$WORK/ext4.img" "$WORK/ext4" || { say "cannot mount a loop image: skipped"; exit 0; }

now() { date +%s.%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
make_files() {
    rm -rf "$WORK/src" && mkdir "$WORK/src"
    for i in $(seq -w 1 500); do head -c 1000 /dev/urandom > "$WORK/src/K$i.BIN"; done
}
fresh_target() { rm -rf "$1/out"; mkdir "$1/out"; sync; }
check() {
    [ -z "$(ls -A "$WORK/src")" ] && [ "$(ls "$1/out" | wc -l)" = 500 ] || { say "$2 did not move every file"; exit 1; }
}

measure() {
    local label=$1 fs=$2 mvs=() kvs=()
    for _ in $(seq "$RUNS"); do
        make_files; fresh_target "$fs"
        local t0; t0=$(now)
        mv "$WORK/src"/* "$fs/out/"
        mvs+=("$(echo "$(now) - $t0" | bc)")
        check "$fs" mv
        make_files; fresh_target "$fs"
        kvs+=("$("$TRANSFER" -m "$fs/out" "$WORK/src")")
        check "$fs" Korvanel
    done
    local mv_s kv_s
    mv_s=$(printf '%s\n' "${mvs[@]}" | median)
    kv_s=$(printf '%s\n' "${kvs[@]}" | median)
    printf '| %-24s | %8.3f s | %8.3f s | %6.2f x |\n' "$label" "$kv_s" "$mv_s" "$(echo "$kv_s / $mv_s" | bc -l)"
}

printf '\nMove Tagged of 500 files of 1 KB from %s beside mv (%s), median of %s runs, load %s\n' \
    "$(df -T "$WORK/src" | awk 'NR == 2 { print $2 }')" "$(mv --version | head -1)" "$RUNS" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-24s | %10s | %10s | %8s |\n' "target" "Korvanel" "mv" "K / mv"
measure "tmpfs" "$WORK/tmpfs"
measure "ext4 loop image" "$WORK/ext4"
