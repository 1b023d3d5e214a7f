#!/usr/bin/env bash
# tree.sh: the directory tree of a generated drive of 509 directories and
# 20 000 files, on the headless machine from Ctrl-S to the first tree page,
# beside `find DIR -printf '%s\n' >/dev/null` over the same tree, in one run
# with the page cache warm: seven runs of each, taken in turns, and their
# medians.
# Usage: bench/tree.sh [BUILD_DIR]   (default: a fresh Release build in a
# temporary directory). DIRS and FILES change the drive.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d -t kvtree.XXXXXX)
DIRS=${DIRS:-509}
FILES=${FILES:-20000}
trap 'rm -rf "$WORK"' EXIT

BUILD=${1:-$WORK/build}
if [ ! -x "$BUILD/bench/korvanel-bench-tree" ]; then
    echo "building the benchmark (Release) in $BUILD" >&2
    cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD" --target korvanel-bench-tree >/dev/null
fi
BENCH="$BUILD/bench/korvanel-bench-tree"

mkdir -p "$WORK/drive"
"$BENCH" --make "$WORK/drive" "$DIRS" "$FILES"
find "$WORK/drive" -printf '%s\n' > /dev/null  # into the cache
# Taken in turns, so that both see the same load of the machine.
find_runs=() tree_runs=()
for _ in 1 2 3 4 5 6 7; do
    t0=$(date +%s%N)
    find "$WORK/drive" -printf '%s\n' > /dev/null
    t1=$(date +%s%N)
    find_runs+=($(( (t1 - t0) / 1000 )))
    out=$("$BENCH" "$WORK/drive" 1)
    tree_runs+=($(printf '%s\n' "$out" | awk '$1 == "ms" { printf "%d", $2 * 1000 }'))
    nodes=$(printf '%s\n' "$out" | awk '$1 == "nodes" { print $2 }')
done
median() { printf '%s\n' "$@" | sort -n | sed -n 4p; }
find_us=$(median "${find_runs[@]}")
tree_us=$(median "${tree_runs[@]}")
tree_ms=$(awk -v u="$tree_us" 'BEGIN { printf "%.1f", u / 1000 }')

printf 'drive: %s directories, %s files; %s nodes in the tree\n' "$DIRS" "$FILES" "$nodes"
printf '%-48s %10s\n' "find DIR -printf '%s\\n' (median of 7)" "$(awk -v u="$find_us" 'BEGIN { printf "%.1f ms", u / 1000 }')"
printf '%-48s %10s\n' "Ctrl-S to the first tree page (median of 7)" "$tree_ms ms"
printf '%-48s %10s\n' "ratio" "$(awk -v t="$tree_ms" -v u="$find_us" 'BEGIN { printf "%.2f", t / (u / 1000) }')"
