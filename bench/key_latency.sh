#!/usr/bin/env bash
# key_latency.sh: key to screen in tmux for one Down, Korvanel beside nnn in
# the same run: in a directory of 509 files, the time from the read() that
# takes the Down's bytes to the first write() after it (the frame that
# answers), from strace -ttt timestamps, median of ROUNDS Downs a
# quarter-second apart; the same for PgDn in Korvanel's viewer. strace
# slows every system call of both alike.
#
# Usage: bench/key_latency.sh BUILD_DIR [ROUNDS]
set -eu
BUILD=$(cd "${1:?usage: $0 BUILD_DIR [ROUNDS]}" && pwd)
ROUNDS=${2:-40}
for tool in tmux strace nnn; do
    command -v "$tool" >/dev/null || { echo "key_latency: $tool is needed" >&2; exit 1; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kv-latency.XXXXXX")
SOCKET="kv-latency-$$"
tm() { tmux -L "$SOCKET" -f /dev/null "$@"; }
trap 'tm kill-server 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$WORK"' EXIT

mkdir -p "$WORK/listing" "$WORK/home"
for i in $(seq -w 1 509); do printf 'file %s\n' "$i" > "$WORK/listing/file$i.txt"; done

wait_screen() {  # pattern: up to 10 s
    for _ in $(seq 200); do
        tm capture-pane -p -t bench | grep -Eq -- "$1" && return 0
        sleep 0.05
    done
    echo "key_latency: '$1' never showed" >&2
    return 1
}

# Milliseconds from each read() that begins a Down (its first byte, ESC, in
# a read of its own or with the rest) to the next write() with data, one
# figure a line. strace -f puts the pid first, the time second.
latencies() {
    awk '
        / read\(/ && /read\([0-9]+, "\\33/ && !/= -1/ { if (start == "") start = $2; next }
        start != "" && / write\(/ && !/= -1/ && !/= 0$/ { printf "%.3f\n", ($2 - start) * 1000; start = "" }
    ' "$1"
}

measure() {  # name command ready-pattern key quit-keys...
    local name=$1 command=$2 ready=$3 key=$4; shift 4
    tm kill-session -t bench 2>/dev/null || true
    tm new-session -d -s bench -x 80 -y 25 \
        "cd '${DIR:-$WORK/listing}' && exec env -i HOME='$WORK/home' PATH='$PATH' TERM=tmux-256color LANG=C.UTF-8 strace -f -ttt -e trace=read,write -o '$WORK/$name.trace' $command"
    wait_screen "$ready"
    sleep 0.5
    [ -z "${OPEN:-}" ] || { tm send-keys -t bench $OPEN; wait_screen "${OPENED:-.}"; sleep 0.5; }
    for _ in $(seq "$ROUNDS"); do tm send-keys -t bench "$key"; sleep 0.25; done
    for k in "$@"; do tm send-keys -t bench "$k"; sleep 0.3; done
    sleep 0.5
    latencies "$WORK/$name.trace" | sort -n | awk '{a[NR] = $1} END {if (NR) printf "%s %d\n", a[int((NR + 1) / 2)], NR; else print "- 0"}'
}

# The viewer: PgDn in a text of 20 000 lines (Korvanel alone: nnn has none).
mkdir -p "$WORK/text"
seq -f 'line %g of the text' 20000 > "$WORK/text/big.txt"

read -r KV KV_N < <(measure korvanel "$BUILD/korvanel" 'FILE001' Down q y)
read -r NN NN_N < <(measure nnn "$(command -v nnn)" 'file001.txt' Down q)
read -r KP KP_N < <(DIR="$WORK/text" OPEN="Down C-v" OPENED="Text File Viewer" measure korvanel-viewer "$BUILD/korvanel" 'BIG' PgDn x q y)
printf '%-40s %10s %10s\n' "" "Korvanel" "nnn"
printf '%-40s %7s ms %7s ms\n' "One Down, read to frame written (median)" "$KV" "$NN"
printf '%-40s %10s %10s\n' "  Downs measured" "$KV_N" "$NN_N"
printf '%-40s %7s ms\n' "PgDn in the viewer (median)" "$KP"
printf '%-40s %10s\n' "  PgDns measured" "$KP_N"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
