#!/usr/bin/env bash
# transfer.sh: Korvanel's Copy Tagged beside cp and mc, in the same run, on
# the same file system, page cache warm: one 1 GiB file; 100 files of
# 10 MiB; 500 files of 1 KB (1 000 bytes). Korvanel runs headless
# (bench/transfer.cpp): the time from the C key until the program waits
# again, every copy on the disk by then. cp copies the same files into a
# fresh directory with one command, which leaves them in the page cache;
# "cp && sync -f" also waits until they are on the disk (sync -f: the
# target's file system), the peer of what Korvanel does.
# mc (when installed, and tmux) runs in a tmux window of its own with the
# source and a fresh target as its two panels: every file selected, F5, and
# the time from the Enter that confirms the copy until every file stands at
# its full size in the target (looked at every millisecond). Each figure is
# the median of RUNS runs (default 5), taken in turns; the target is removed
# and the disk synced before every run. Then the system calls of the
# 500-file copy (strace -f -c): Korvanel's and cp's whole runs, and
# Korvanel's for one more file (500 files against 250, halved), with its
# calls that put data on the disk. The load average is printed with every
# figure.
# Usage: bench/transfer.sh [BUILD_DIR]   (default: a fresh Release build)
#   WORK=DIR puts the data there (default: a temporary directory).
#   MC=0 leaves mc out.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-5}
WORK=${WORK:-$(mktemp -d -t kvtransfer.XXXXXX)}
SOCK=kvtransfer-$$
cleanup() { tmux -L "$SOCK" kill-server 2>/dev/null || true; rm -rf "$WORK"; }
trap cleanup EXIT
say() { printf '%s\n' "$*" >&2; }

BUILD=${1:-$WORK/build}
if [ ! -x "$BUILD/bench/korvanel-bench-transfer" ]; then
    say "building Korvanel (Release) in $BUILD"
    cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD" --target korvanel-bench-transfer >/dev/null
fi
TRANSFER="$BUILD/bench/korvanel-bench-transfer"
MC=${MC:-1}
if [ "$MC" = 1 ] && ! { command -v mc && command -v tmux && command -v python3; } >/dev/null; then
    say "mc, tmux or python3 missing: mc is left out"
    MC=0
fi

say "making the files in $WORK"
mkdir -p "$WORK/big" "$WORK/m" "$WORK/k" "$WORK/h"
head -c 1073741824 /dev/urandom > "$WORK/big/BIG.BIN"
for i in $(seq -w 1 100); do head -c 10485760 /dev/urandom > "$WORK/m/M$i.BIN"; done
for i in $(seq -w 1 500); do head -c 1000 /dev/urandom > "$WORK/k/K$i.BIN"; done
for i in $(seq -w 1 250); do head -c 1000 /dev/urandom > "$WORK/h/H$i.BIN"; done
cat "$WORK"/big/* "$WORK"/m/* "$WORK"/k/* > /dev/null

now() { date +%s.%N; }
fresh() { rm -rf "$WORK/out"; sync; mkdir "$WORK/out"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# mc copying every file of $1 into $WORK/out: seconds from the confirming
# Enter until all stand at their full size.
mc_copy() {
    local src=$1 count size
    count=$(find "$src" -maxdepth 1 -type f | wc -l)
    size=$(stat -c %s "$(find "$src" -maxdepth 1 -type f | head -1)")
    tmux -L "$SOCK" kill-server 2>/dev/null || true
    tmux -L "$SOCK" new-session -d -x 120 -y 40 "mc -u --nocolor '$src' '$WORK/out'"
    for _ in $(seq 100); do
        tmux -L "$SOCK" capture-pane -p | grep -q "$WORK/out" && break
        sleep 0.05
    done
    tmux -L "$SOCK" send-keys '*'
    sleep 0.3
    tmux -L "$SOCK" send-keys F5
    for _ in $(seq 100); do
        tmux -L "$SOCK" capture-pane -p | grep -q "Copy $count files\|Copy file" && break
        sleep 0.05
    done
    python3 - "$SOCK" "$WORK/out" "$count" "$size" <<'EOF'
import os, subprocess, sys, time
sock, target, count, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
subprocess.run(["tmux", "-L", sock, "send-keys", "Enter"], check=True)
start = time.monotonic()
while True:
    whole = 0
    with os.scandir(target) as it:
        for e in it:
            if e.stat(follow_symlinks=False).st_size == size:
                whole += 1
    if whole == count:
        break
    time.sleep(0.001)
print("%.3f" % (time.monotonic() - start))
EOF
    tmux -L "$SOCK" kill-server 2>/dev/null || true
}

# One figure: the medians of Korvanel, cp and mc for one source directory.
measure() {
    local label=$1 dir=$2
    local cps=() syncs=() kvs=() mcs=()
    for _ in $(seq "$RUNS"); do
        fresh
        local t0; t0=$(now)
        cp "$WORK/$dir"/* "$WORK/out/"
        cps+=("$(echo "$(now) - $t0" | bc)")
        fresh
        t0=$(now)
        cp "$WORK/$dir"/* "$WORK/out/" && sync -f "$WORK/out"
        syncs+=("$(echo "$(now) - $t0" | bc)")
        fresh
        kvs+=("$("$TRANSFER" "$WORK/out" "$WORK/$dir")")
        cmp -s "$WORK/$dir/$(ls "$WORK/$dir" | head -1)" "$WORK/out/$(ls "$WORK/$dir" | head -1)" ||
            { say "the copy differs"; exit 1; }
        if [ "$MC" = 1 ]; then
            fresh
            mcs+=("$(mc_copy "$WORK/$dir")")
        fi
    done
    local cp_s sync_s kv_s mc_s="-" mc_ratio="-"
    cp_s=$(printf '%s\n' "${cps[@]}" | median)
    sync_s=$(printf '%s\n' "${syncs[@]}" | median)
    kv_s=$(printf '%s\n' "${kvs[@]}" | median)
    if [ "$MC" = 1 ]; then
        mc_s=$(printf '%s\n' "${mcs[@]}" | median)
        mc_ratio=$(printf '%.2f x' "$(echo "$kv_s / $mc_s" | bc -l)")
        mc_s=$(printf '%.3f s' "$mc_s")
    fi
    printf '| %-20s | %8.3f s | %8.3f s | %8.3f s | %10s | %5.2f x | %5.2f x | %8s | %-17s |\n' "$label" "$kv_s" \
        "$cp_s" "$sync_s" "$mc_s" "$(echo "$kv_s / $cp_s" | bc -l)" "$(echo "$kv_s / $sync_s" | bc -l)" "$mc_ratio" \
        "$(cut -d' ' -f1-3 /proc/loadavg)"
}

printf '\nCopy Tagged beside cp (%s) and %s, median of %s runs, %s, load %s\n' "$(cp --version | head -1)" \
    "$([ "$MC" = 1 ] && mc --version | head -1 || echo 'no mc')" "$RUNS" \
    "$(df -T "$WORK" | awk 'NR == 2 { print $2 }')" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-20s | %10s | %10s | %10s | %10s | %7s | %7s | %8s | %-17s |\n' "" "Korvanel" "cp" "cp, sync" "mc" \
    "K / cp" "K / sync" "K / mc" "load after"
measure "1 GiB file" big
measure "100 files of 10 MiB" m
measure "500 files of 1 KB" k

if command -v strace >/dev/null; then
    calls() { strace -f -c -o "$WORK/strace.txt" "$@" >/dev/null; awk '$NF == "total" { print $4 }' "$WORK/strace.txt"; }
    # The calls of the last strace that put data on the disk, with their counts.
    durable() {
        awk '$NF ~ /^(syncfs|fsync|fdatasync|sync_file_range)$/ { printf "%s%s %s", sep, $NF, $4; sep = ", " }' \
            "$WORK/strace.txt"
    }
    fresh; kv500=$(calls "$TRANSFER" "$WORK/out" "$WORK/k")
    kvsync=$(durable)
    fresh; kv250=$(calls "$TRANSFER" "$WORK/out" "$WORK/h")
    fresh; cp500=$(calls cp "$WORK/k"/* "$WORK/out/")
    printf '\nSystem calls, 500 files of 1 KB (strace -f -c): Korvanel %s (%.1f a file), one file more %.1f; cp %s (%.1f a file)\n' \
        "$kv500" "$(echo "$kv500 / 500" | bc -l)" "$(echo "($kv500 - $kv250) / 250" | bc -l)" \
        "$cp500" "$(echo "$cp500 / 500" | bc -l)"
    printf 'Of them, to put the copies on the disk: %s\n' "${kvsync:-none}"
fi
