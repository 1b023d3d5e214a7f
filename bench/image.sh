#!/usr/bin/env bash
# image.sh: FAT images as drives beside mtools, in the same run, page cache
# warm, each figure the median of RUNS runs (default 5) taken in turns:
#  1. 200 files of 20 KB copied into a fresh FAT16 image of 32 MiB: the
#     program headless (bench/transfer.cpp: tag all, then the C key timed
#     until the program waits again) beside `mcopy` of the same files
#     (the whole command). Both images are then checked by fsck.fat -n and
#     every file read back with mtype.
#  2. A FAT32 image of 2 GiB (a sparse file) holding 5 000 files in 300
#     directories, made once per run by mkfs.fat and `mcopy -s`: the
#     listing of its root (bench/image_listing.cpp: Log in Disk timed) and
#     the tree (bench/tree_scan.cpp: Ctrl-S to the first tree page) beside
#     `mdir -/` of the whole image.
# Usage: bench/image.sh [BUILD_DIR]   (default: a fresh Release build)
#   WORK=DIR puts the data there (default: a temporary directory); KEEP=1
#   leaves it there afterwards.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-5}
WORK=${WORK:-$(mktemp -d -t kvimage.XXXXXX)}
trap '[ -n "${KEEP:-}" ] || rm -rf "$WORK"' EXIT
say() { printf '%s\n' "$*" >&2; }
export MTOOLS_SKIP_CHECK=1

for tool in mkfs.fat fsck.fat mcopy mdir mtype; do
    command -v "$tool" >/dev/null || { say "$tool is missing (tools/setup-deps.sh test)"; exit 1; }
done
BUILD=${1:-$WORK/build}
if [ ! -x "$BUILD/bench/korvanel-bench-transfer" ] || [ ! -x "$BUILD/bench/korvanel-bench-listing" ] ||
   [ ! -x "$BUILD/bench/korvanel-bench-tree" ]; then
    say "building Korvanel (Release) in $BUILD"
    cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD" --target korvanel-bench-transfer korvanel-bench-listing korvanel-bench-tree >/dev/null
fi
TRANSFER="$BUILD/bench/korvanel-bench-transfer"
LISTING="$BUILD/bench/korvanel-bench-listing"
TREE="$BUILD/bench/korvanel-bench-tree"

now() { date +%s.%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
row() { printf '| %-34s | %8.1f ms | %8.1f ms | %5.2f x |\n' "$1" "$(echo "$2 * 1000" | bc -l)" "$(echo "$3 * 1000" | bc -l)" "$(echo "$2 / $3" | bc -l)"; }
clean() {  # fsck.fat -n finds nothing to mend
    local out
    out=$(fsck.fat -n "$1" 2>&1) && ! grep -q "differ\|Free cluster summary" <<<"$out" ||
        { say "fsck.fat -n on $1:"; say "$out"; exit 1; }
}

# ---- 1. 200 files of 20 KB into FAT16 ---------------------------------------------------
say "making 200 files of 20 KB in $WORK/src"
mkdir -p "$WORK/src"
for i in $(seq -w 1 200); do head -c 20480 /dev/urandom > "$WORK/src/F$i.BIN"; done
mkfs.fat -C -F 16 -n BENCH "$WORK/empty16.img" 32768 >/dev/null
cat "$WORK"/src/* > /dev/null
kvs=() mts=()
for _ in $(seq "$RUNS"); do
    cp "$WORK/empty16.img" "$WORK/mt.img"
    sync
    t0=$(now)
    mcopy -i "$WORK/mt.img" "$WORK"/src/* ::/
    mts+=("$(echo "$(now) - $t0" | bc)")
    cp "$WORK/empty16.img" "$WORK/kv.img"
    sync
    kvs+=("$("$TRANSFER" "$WORK/kv.img" "$WORK/src")")
done
for img in mt kv; do
    clean "$WORK/$img.img"
    for f in "$WORK"/src/*; do
        mtype -i "$WORK/$img.img" "::/$(basename "$f")" | cmp -s - "$f" || { say "$img.img: $(basename "$f") differs"; exit 1; }
    done
done
copy_kv=$(printf '%s\n' "${kvs[@]}" | median)
copy_mt=$(printf '%s\n' "${mts[@]}" | median)

# ---- 2. FAT32 of 2 GiB, 5 000 files in 300 directories ----------------------------------
# 20 directories in the root, 14 below each; 200 files in the root and 16
# in each directory, 0 to 8 KiB each.
say "making the FAT32 image of 2 GiB (5 000 files in 300 directories)"
mkdir -p "$WORK/tree"
n=0
mkfile() { head -c $(( (n * 7919) % 8192 )) /dev/zero > "$1/F$(printf '%04d' $n).DAT"; n=$((n + 1)); }
for i in $(seq 1 200); do mkfile "$WORK/tree"; done
for a in $(seq -w 1 20); do
    mkdir "$WORK/tree/DIR$a"
    for f in $(seq 1 16); do mkfile "$WORK/tree/DIR$a"; done
    for b in $(seq -w 1 14); do
        mkdir "$WORK/tree/DIR$a/SUB$b"
        for f in $(seq 1 16); do mkfile "$WORK/tree/DIR$a/SUB$b"; done
    done
done
truncate -s 2G "$WORK/big32.img"
mkfs.fat -F 32 -n BIG "$WORK/big32.img" >/dev/null
t0=$(now)
mcopy -s -i "$WORK/big32.img" "$WORK"/tree/* ::/
fill_s=$(echo "$(now) - $t0" | bc)
clean "$WORK/big32.img"
mdir -/ -i "$WORK/big32.img" ::/ > "$WORK/mdir.txt"
[ "$(grep -c ' DAT ' "$WORK/mdir.txt")" -ge 5000 ] || { say "mdir -/ does not show 5 000 files"; exit 1; }
lists=() trees=() mdirs=() mroots=()
for _ in $(seq "$RUNS"); do
    t0=$(now)
    mdir -/ -i "$WORK/big32.img" ::/ > /dev/null
    mdirs+=("$(echo "$(now) - $t0" | bc)")
    t0=$(now)
    mdir -i "$WORK/big32.img" ::/ > /dev/null
    mroots+=("$(echo "$(now) - $t0" | bc)")
    out=$("$LISTING" "$WORK/big32.img" 1)
    lists+=("$(awk '$1 == "ms" { print $2 / 1000 }' <<<"$out")")
    entries=$(awk '$1 == "entries" { print $2 }' <<<"$out")
    out=$("$TREE" "$WORK/big32.img" 1)
    trees+=("$(awk '$1 == "ms" { print $2 / 1000 }' <<<"$out")")
    nodes=$(awk '$1 == "nodes" { print $2 }' <<<"$out")
done
[ "$entries" = 220 ] || { say "the listing shows $entries entries, not 220"; exit 1; }
[ "$nodes" = 301 ] || { say "the tree shows $nodes nodes, not 301"; exit 1; }
h0=$(sha256sum < "$WORK/big32.img")
mcopy -s -i "$WORK/big32.img" ::/DIR01 "$WORK/back" >/dev/null
[ "$(sha256sum < "$WORK/big32.img")" = "$h0" ] || { say "reading the image changed it"; exit 1; }
diff -r "$WORK/tree/DIR01" "$WORK/back" >/dev/null || { say "DIR01 differs when read back"; exit 1; }
list_kv=$(printf '%s\n' "${lists[@]}" | median)
tree_kv=$(printf '%s\n' "${trees[@]}" | median)
mdir_all=$(printf '%s\n' "${mdirs[@]}" | median)
mdir_root=$(printf '%s\n' "${mroots[@]}" | median)

printf '\nFAT images beside %s, median of %s runs, load average %s, %s cores\n' \
    "$(mcopy --version | head -1)" "$RUNS" "$(cut -d' ' -f1-3 /proc/loadavg)" "$(nproc)"
printf '| %-34s | %11s | %11s | %7s |\n' "" "Korvanel" "mtools" "ratio"
row "200 files of 20 KB into FAT16" "$copy_kv" "$copy_mt"
row "FAT32 root listing (220) / mdir" "$list_kv" "$mdir_root"
row "FAT32 root listing / mdir -/" "$list_kv" "$mdir_all"
row "FAT32 tree (301 nodes) / mdir -/" "$tree_kv" "$mdir_all"
printf '(the FAT32 image filled by mcopy -s in %.1f s)\n' "$fill_s"
