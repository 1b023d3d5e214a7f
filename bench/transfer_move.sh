#!/usr/bin/env bash
# transfer_move.sh: Korvanel's Move Tagged of 500 files of 1 KB (1 000
# bytes) to another file system beside mv of the same files, in the same
# run: onto a tmpfs and onto an ext4 loop image, both mounted in a private
# mount namespace of this script (root; skipped with a message where the
# kernel refuses). Korvanel runs headless (bench/transfer.cpp -m): the time
# from the V key (Move Tagged) until the program waits again; the copies are
# put on the disk with their directory, batch by batch, and only then their
# sources deleted. mv copies and deletes the same files with one command,
# leaving the copies in the page cache; "mv && sync -f" also waits until
# they are on the disk. Each figure is the median of RUNS runs (default 5),
# taken in turns, the files made afresh and the disk synced before every
# run; the load average is printed with each.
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
    local label=$1 fs=$2 mvs=() syncs=() kvs=()
    for _ in $(seq "$RUNS"); do
        make_files; fresh_target "$fs"
        local t0; t0=$(now)
        mv "$WORK/src"/* "$fs/out/"
        mvs+=("$(echo "$(now) - $t0" | bc)")
        check "$fs" mv
        make_files; fresh_target "$fs"
        t0=$(now)
        mv "$WORK/src"/* "$fs/out/" && sync -f "$fs/out"
        syncs+=("$(echo "$(now) - $t0" | bc)")
        check "$fs" "mv && sync -f"
        make_files; fresh_target "$fs"
        kvs+=("$("$TRANSFER" -m "$fs/out" "$WORK/src")")
        check "$fs" Korvanel
    done
    local mv_s sync_s kv_s
    mv_s=$(printf '%s\n' "${mvs[@]}" | median)
    sync_s=$(printf '%s\n' "${syncs[@]}" | median)
    kv_s=$(printf '%s\n' "${kvs[@]}" | median)
    printf '| %-24s | %8.3f s | %8.3f s | %8.3f s | %6.2f x | %8.2f x | %-17s |\n' "$label" "$kv_s" "$mv_s" "$sync_s" \
        "$(echo "$kv_s / $mv_s" | bc -l)" "$(echo "$kv_s / $sync_s" | bc -l)" "$(cut -d' ' -f1-3 /proc/loadavg)"
}

printf '\nMove Tagged of 500 files of 1 KB from %s beside mv (%s), median of %s runs, load %s\n' \
    "$(df -T "$WORK/src" | awk 'NR == 2 { print $2 }')" "$(mv --version | head -1)" "$RUNS" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-24s | %10s | %10s | %10s | %8s | %10s | %-17s |\n' "target" "Korvanel" "mv" "mv, sync" "K / mv" \
    "K / sync" "load after"
measure "tmpfs" "$WORK/tmpfs"
measure "ext4 loop image" "$WORK/ext4"
