#!/usr/bin/env bash
# run.sh: Korvanel beside Midnight Commander in the same 509-file directory.
#   1. start to first full screen, in a private tmux server (80 x 25),
#      median of several starts, found by polling capture-pane;
#   2. CPU used over 10 idle seconds (utime + stime from /proc/PID/stat);
#   3. arrow keys a second in a 509-entry listing, on the headless machine.
# Usage: bench/run.sh [BUILD_DIR]   (default: a fresh Release build in a
# temporary directory). mc is installed from the distribution when missing.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d -t kvbench.XXXXXX)
SOCKET="kvbench-$$"
STARTS=${STARTS:-5}
IDLE_SECONDS=10
TIMEOUT_S=20

cleanup() {
    tmux -L "$SOCKET" kill-server 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

say() { printf '%s\n' "$*" >&2; }

# ---- Build ---------------------------------------------------------------------
BUILD=${1:-$WORK/build}
if [ ! -x "$BUILD/korvanel" ] || [ ! -f "$BUILD/libkorvanel_lib.a" ]; then
    say "building Korvanel (Release) in $BUILD"
    cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD" --target korvanel korvanel_lib >/dev/null
fi
KORVANEL="$BUILD/korvanel"
if [ -x "$BUILD/bench/korvanel-bench-arrows" ]; then
    ARROWS="$BUILD/bench/korvanel-bench-arrows"
else
    ARROWS="$WORK/arrow_keys"
    c++ -std=c++20 -O2 -I"$REPO/src" "$REPO/bench/arrow_keys.cpp" "$BUILD/libkorvanel_lib.a" -pthread -o "$ARROWS"
fi

# ---- The comparison program ----------------------------------------------------------
if ! command -v mc >/dev/null; then
    say "installing mc from the distribution's packages"
    SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends mc >/dev/null ||
        { $SUDO apt-get update >/dev/null && $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends mc >/dev/null; }
fi
MC=$(command -v mc)

# ---- The directory: 509 files ----------------------------------------------------------
LISTING="$WORK/listing"
mkdir -p "$LISTING" "$WORK/home"
for i in $(seq -w 1 509); do printf 'file %s\n' "$i" > "$LISTING/file$i.txt"; done

# ---- tmux ----------------------------------------------------------------------------
tm() { tmux -L "$SOCKET" -f /dev/null "$@"; }

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Polls the pane until every pattern is on screen; prints the elapsed ms.
wait_screen() {
    local t0=$1; shift
    local deadline=$(( t0 + TIMEOUT_S * 1000 ))
    while :; do
        local screen ok=1
        screen=$(tm capture-pane -p -t bench 2>/dev/null || true)
        for p in "$@"; do grep -qF -- "$p" <<<"$screen" || { ok=0; break; }; done
        if [ $ok = 1 ]; then echo $(( $(now_ms) - t0 )); return 0; fi
        [ "$(now_ms)" -lt "$deadline" ] || { say "timeout waiting for: $*"; say "$screen"; return 1; }
        sleep 0.005
    done
}

# A fresh 80 x 25 session with a plain shell in the directory.
open_session() {
    tm kill-session -t bench 2>/dev/null || true
    tm new-session -d -s bench -x 80 -y 25 \
        "cd '$LISTING' && exec env -i HOME='$WORK/home' PATH='$PATH' TERM=tmux-256color LANG=C.UTF-8 PS1='ready\$ ' bash --norc --noprofile"
    wait_screen "$(now_ms)" 'ready$' >/dev/null
}

# Start time of one program: from the command typed to the patterns shown.
start_once() {
    local command=$1; shift
    open_session
    local t0; t0=$(now_ms)
    tm send-keys -t bench "exec $command" Enter
    wait_screen "$t0" "$@"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# CPU milliseconds used by the pane's program over IDLE_SECONDS.
idle_cpu_ms() {
    local pid ticks0 ticks1 hz
    pid=$(tm display-message -p -t bench '#{pane_pid}')
    hz=$(getconf CLK_TCK)
    ticks0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    sleep "$IDLE_SECONDS"
    ticks1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    echo $(( (ticks1 - ticks0) * 1000 / hz ))
}

measure() {  # name command patterns...
    local name=$1 command=$2; shift 2
    local times=()
    for _ in $(seq 1 "$STARTS"); do times+=("$(start_once "$command" "$@")"); done
    local start; start=$(printf '%s\n' "${times[@]}" | median)
    local cpu; cpu=$(idle_cpu_ms)
    tm kill-session -t bench 2>/dev/null || true
    say "$name: starts ${times[*]} ms"
    echo "$start $cpu"
}

say "measuring Korvanel"
read -r KV_START KV_CPU < <(measure Korvanel "$KORVANEL" 'F10 Menus' 'FILE001 .TXT' 'Bytes Tagged')
say "measuring mc"
read -r MC_START MC_CPU < <(measure mc "$MC -u" '10Quit' 'file001.txt')

say "measuring arrow keys (headless)"
ARROW_FIGURES=$("$ARROWS" "$LISTING" 20000)
MOVES=$(awk '/^moves/ {print $2}' <<<"$ARROW_FIGURES")
SCROLLS=$(awk '/^scrolls/ {print $2}' <<<"$ARROW_FIGURES")

# ---- Report ----------------------------------------------------------------------------
MC_VERSION=$("$MC" --version | head -1)
CPU_MODEL=$(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)
printf '\nKorvanel v1.6 beside %s, 509 files, 80 x 25 in tmux %s\n' "$MC_VERSION" "$(tmux -V | cut -d' ' -f2)"
printf 'Machine: %s, %s cores\n\n' "${CPU_MODEL:-unknown CPU}" "$(nproc)"
printf '%-44s %10s %10s\n' "" "Korvanel" "mc"
printf '%-44s %7s ms %7s ms\n' "Start to first full screen (median of $STARTS)" "$KV_START" "$MC_START"
printf '%-44s %7s ms %7s ms\n' "CPU used in $IDLE_SECONDS idle seconds" "$KV_CPU" "$MC_CPU"
printf '\nArrow keys a second, 509 entries, headless:\n'
printf '  %-42s %10s\n' "Down inside the grid" "$MOVES"
printf '  %-42s %10s\n' "Down on the last cell (each one a scroll)" "$SCROLLS"
