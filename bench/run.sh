#!/usr/bin/env bash
# run.sh: Korvanel beside Midnight Commander (mc -u) and nnn in the same
# 509-file directory, and a shell that prints the same words (the floor: what
# the terminal itself takes to show them).
#   1. start to first full screen, in a private tmux server (80 x 25),
#      median of several starts, timed to a tenth of a millisecond over
#      one tmux control client (bench/screen_wait.cpp), and that time above
#      the floor;
#   2. over 10 idle seconds: CPU ticks (utime + stime from /proc/PID/stat)
#      and voluntary context switches (wake-ups, from /proc/PID/status);
#   3. metadata system calls (the stat and xattr families) per listed entry
#      from start to the first screen and out again, by strace -c -f when
#      strace is there;
#   4. arrow keys a second in a 509-entry listing, on the headless machine;
#   5. one million key tests in passing with nothing pending, headless and
#      in the terminal: nanoseconds per test;
#   6. big directories: start to first full screen in 30 000 files, max RSS
#      with 32 765 entries listed (32 764 files and "..", the most a
#      subdirectory's listing of files holds), and a scrolling Down, End and
#      PgDn there, headless.
# Usage: bench/run.sh [BUILD_DIR]   (default: a fresh Release build in a
# temporary directory). mc and nnn are installed from the distribution's
# packages when missing.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d -t kvbench.XXXXXX)
SOCKET="kvbench-$$"
STARTS=${STARTS:-9}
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
BUILD=$(cd "$BUILD" && pwd)  # the programs are started from the listing's directory
KORVANEL="$BUILD/korvanel"
if [ -x "$BUILD/bench/korvanel-bench-arrows" ]; then
    ARROWS="$BUILD/bench/korvanel-bench-arrows"
else
    ARROWS="$WORK/arrow_keys"
    c++ -std=c++20 -O2 -I"$REPO/src" "$REPO/bench/arrow_keys.cpp" "$BUILD/libkorvanel_lib.a" -pthread -o "$ARROWS"
fi
if [ -x "$BUILD/bench/korvanel-bench-screenwait" ]; then
    SCREENWAIT="$BUILD/bench/korvanel-bench-screenwait"
else
    SCREENWAIT="$WORK/screen_wait"
    c++ -std=c++20 -O2 "$REPO/bench/screen_wait.cpp" -o "$SCREENWAIT"
fi
if [ -x "$BUILD/bench/korvanel-bench-keys" ]; then
    KEYTESTS="$BUILD/bench/korvanel-bench-keys"
else
    KEYTESTS="$WORK/key_tests"
    c++ -std=c++20 -O2 -I"$REPO/src" "$REPO/bench/key_tests.cpp" "$BUILD/libkorvanel_lib.a" -pthread -o "$KEYTESTS"
fi

# ---- The comparison programs ---------------------------------------------------------
for pkg in mc nnn; do
    command -v "$pkg" >/dev/null && continue
    say "installing $pkg from the distribution's packages"
    SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$pkg" >/dev/null ||
        { $SUDO apt-get update >/dev/null && $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$pkg" >/dev/null; }
done
MC=$(command -v mc)
NNN=$(command -v nnn)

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
        "cd '${SESSION_DIR:-$LISTING}' && exec env -i HOME='$WORK/home' PATH='$PATH' TERM=tmux-256color LANG=C.UTF-8 PS1='ready\$ ' bash --norc --noprofile"
    wait_screen "$(now_ms)" 'ready$' >/dev/null
}

# Start time of one program: from the command typed to the patterns shown,
# in tenths of a millisecond (bench/screen_wait.cpp: one control client
# types the command and looks at the screen every half millisecond; polling
# with a new tmux client each time rounds a start up to the next look).
start_once() {
    local command=$1; shift
    open_session
    "$SCREENWAIT" "$SOCKET" bench "exec $command" "$@"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# CPU ticks and voluntary context switches of the pane's program over
# IDLE_SECONDS, as "ticks switches".
idle_figures() {
    local pid t0 t1 v0 v1
    pid=$(tm display-message -p -t bench '#{pane_pid}')
    t0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    v0=$(awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$pid/status")
    sleep "$IDLE_SECONDS"
    t1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    v1=$(awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$pid/status")
    echo "$(( t1 - t0 )) $(( v1 - v0 ))"
}

METADATA_CALLS=stat,lstat,fstat,newfstatat,statx,getxattr,lgetxattr,fgetxattr,listxattr,llistxattr,flistxattr
# Metadata calls per listed entry from start to the first screen and out
# again (strace -c -f), with two decimals; "-" without strace.
metadata_per_entry() {  # command quit-keys patterns...
    local command=$1 quit=$2; shift 2
    { command -v strace >/dev/null && [ -n "$quit" ]; } || { echo "-"; return; }
    open_session
    tm send-keys -t bench "strace -f -c -o '$WORK/strace.out' $command; echo done-\"tracing\"" Enter
    wait_screen "$(now_ms)" "$@" >/dev/null || { echo "-"; return; }
    local k
    for k in $quit; do tm send-keys -t bench "$k"; sleep 0.3; done
    wait_screen "$(now_ms)" 'done-tracing' >/dev/null || { echo "-"; return; }
    # Every call is counted and the metadata rows summed: the calls column is
    # the fourth whether or not an errors column follows it. getxattrat,
    # which strace may know only by its number (syscall_0x1d0), counts too.
    awk -v n=509 -v names="$METADATA_CALLS,getxattrat,syscall_0x1d0" '
        BEGIN { split(names, list, ","); for (i in list) wanted[list[i]] = 1 }
        $NF in wanted && $4 ~ /^[0-9]+$/ { calls += $4; found = 1 }
        END { if (found) printf "%.2f", calls / n; else printf "-" }' "$WORK/strace.out"
}

measure() {  # name command quit-keys patterns...
    local name=$1 command=$2 quit=$3; shift 3
    local times=()
    for _ in $(seq 1 "$STARTS"); do times+=("$(start_once "$command" "$@")"); done
    local start; start=$(printf '%s\n' "${times[@]}" | median)
    local idle; idle=$(idle_figures)
    tm kill-session -t bench 2>/dev/null || true
    local meta; meta=$(metadata_per_entry "$command" "$quit" "$@")
    say "$name: starts ${times[*]} ms"
    echo "$start $idle $meta"
}

# The floor: a shell that prints the words the programs are waited for
# (put together as it runs, so that the command line typed does not hold them).
FLOOR="sh -c 'a=F10 b=Menus c=Bytes d=Tagged; printf \"%s %s  %s %s  1/%s\\n\" \$a \$b \$c \$d 509; exec sleep 600'"

say "measuring the floor"
read -r FL_START FL_TICKS FL_WAKES _ < <(measure floor "$FLOOR" "" 'F10 Menus' 'Bytes Tagged' '1/509')
say "measuring Korvanel"
read -r KV_START KV_TICKS KV_WAKES KV_META < <(measure Korvanel "$KORVANEL" "q y" 'F10 Menus' 'FILE001 .TXT' 'Bytes Tagged')
say "measuring mc"
read -r MC_START MC_TICKS MC_WAKES MC_META < <(measure mc "$MC -u" "F10" '10Quit' 'file001.txt')
say "measuring nnn"
read -r NN_START NN_TICKS NN_WAKES NN_META < <(measure nnn "$NNN" "q" 'file001.txt' '1/509')

say "measuring arrow keys (headless)"
ARROW_FIGURES=$("$ARROWS" "$LISTING" 20000)
MOVES=$(awk '/^moves/ {print $2}' <<<"$ARROW_FIGURES")
SCROLLS=$(awk '/^scrolls/ {print $2}' <<<"$ARROW_FIGURES")

say "measuring key tests in passing"
KEYS_HEADLESS=$("$KEYTESTS" headless | awk '{print $3}')
open_session
tm send-keys -t bench "exec '$KEYTESTS' terminal > '$WORK/keys.out' 2>&1" Enter
poll_file() { local i; for i in $(seq 1 $(( TIMEOUT_S * 20 ))); do [ -s "$1" ] && return 0; sleep 0.05; done; return 1; }
poll_file "$WORK/keys.out" && KEYS_TERMINAL=$(awk '{print $3}' "$WORK/keys.out") || KEYS_TERMINAL="-"
tm kill-session -t bench 2>/dev/null || true

# ---- Big directories ---------------------------------------------------------------------
BIG="$WORK/big"      # 30 000 files
FULL="$WORK/full"    # 32 764 files: with ".." a listing of 32 765 entries
mkdir -p "$BIG" "$FULL"
(cd "$BIG" && seq -f 'f%05g.txt' 1 30000 | xargs touch)
(cd "$FULL" && seq -f 'f%05g.txt' 1 32764 | xargs touch)

big_start() {  # name command patterns...: the median start in $BIG
    local name=$1 command=$2; shift 2
    local times=()
    for _ in $(seq 1 "$STARTS"); do times+=("$(SESSION_DIR=$BIG start_once "$command" "$@")"); done
    say "$name in 30 000 files: starts ${times[*]} ms"
    printf '%s\n' "${times[@]}" | median
}
# The peak resident set (VmHWM) once the first screen of $FULL is up, in KiB.
full_rss() {  # command patterns...
    local command=$1; shift
    SESSION_DIR=$FULL open_session
    tm send-keys -t bench "exec $command" Enter
    wait_screen "$(now_ms)" "$@" >/dev/null || { echo "-"; return; }
    sleep 0.5
    local pid; pid=$(tm display-message -p -t bench '#{pane_pid}')
    awk '/^VmHWM/ {print $2}' "/proc/$pid/status"
    tm kill-session -t bench 2>/dev/null || true
}
say "measuring 30 000 files"
KV_BIG=$(big_start Korvanel "$KORVANEL" 'F10 Menus' 'F00001  .TXT' 'Bytes Tagged')
MC_BIG=$(big_start mc "$MC -u" '10Quit' 'f00001.txt')
NN_BIG=$(big_start nnn "$NNN" 'f00001.txt' '1/30000')
say "measuring memory with 32 765 entries"
KV_RSS=$(full_rss "$KORVANEL" 'F10 Menus' 'Bytes Tagged' '32765')
MC_RSS=$(full_rss "$MC -u" '10Quit' 'f00001.txt')
NN_RSS=$(full_rss "$NNN" 'f00001.txt' '1/32764')
say "measuring a scrolling Down with 32 765 entries (headless)"
FULL_SCROLLS=$("$ARROWS" "$FULL" 2000 | awk '/^scrolls/ {print $2}')
say "measuring End and PgDn with 32 765 entries (headless)"
# 400 PgDn from the first entry stay short of the last of its 482 pages.
PAGING=$("$ARROWS" "$FULL" --paging 400)
FULL_END=$(awk '/^end/ {print $2}' <<<"$PAGING")
FULL_PGDN=$(awk '/^pgdn/ {print $2}' <<<"$PAGING")

# ---- Report ----------------------------------------------------------------------------
MC_VERSION=$("$MC" --version | head -1)
NNN_VERSION="nnn $("$NNN" -V 2>/dev/null | head -1)"
CPU_MODEL=$(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)
above() { awk -v a="$1" -v f="$FL_START" 'BEGIN { printf "%.1f", a - f }'; }
printf '\nKorvanel v1.6 beside %s and %s, 509 files, 80 x 25 in tmux %s\n' "$MC_VERSION" "$NNN_VERSION" "$(tmux -V | cut -d' ' -f2)"
printf 'Machine: %s, %s cores, load %s\n\n' "${CPU_MODEL:-unknown CPU}" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-46s %10s %10s %10s %10s\n' "" "floor" "Korvanel" "mc -u" "nnn"
printf '%-46s %7s ms %7s ms %7s ms %7s ms\n' "Start to first full screen (median of $STARTS)" \
    "$FL_START" "$KV_START" "$MC_START" "$NN_START"
printf '%-46s %10s %7s ms %7s ms %7s ms\n' "  above the floor" "" "$(above "$KV_START")" "$(above "$MC_START")" "$(above "$NN_START")"
printf '%-46s %10s %10s %10s %10s\n' "CPU ticks in $IDLE_SECONDS idle seconds" "$FL_TICKS" "$KV_TICKS" "$MC_TICKS" "$NN_TICKS"
printf '%-46s %10s %10s %10s %10s\n' "Wake-ups in $IDLE_SECONDS idle seconds" "$FL_WAKES" "$KV_WAKES" "$MC_WAKES" "$NN_WAKES"
printf '%-46s %10s %10s %10s %10s\n' "Metadata calls per entry at start" "" "$KV_META" "$MC_META" "$NN_META"
printf '\nArrow keys a second, 509 entries, headless:\n'
printf '  %-42s %10s\n' "Down inside the grid" "$MOVES"
printf '  %-42s %10s\n' "Down on the last cell (each one a scroll)" "$SCROLLS"
printf '\nA key test in passing, nothing pending (one million):\n'
printf '  %-42s %7s ns\n' "headless" "$KEYS_HEADLESS"
printf '  %-42s %7s ns\n' "in the terminal" "$KEYS_TERMINAL"
ms_per_key() { awk -v r="$1" 'BEGIN { if (r > 0) printf "%.3f", 1000 / r; else printf "-" }'; }
times_nnn() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
printf '\nBig directories:\n'
printf '%-46s %10s %10s %10s\n' "" "Korvanel" "mc -u" "nnn"
printf '%-46s %7s ms %7s ms %7s ms\n' "Start to first full screen, 30 000 files" "$KV_BIG" "$MC_BIG" "$NN_BIG"
printf '%-46s %10s %10s %10s\n' "  times nnn's" "$(times_nnn "$KV_BIG" "$NN_BIG")" "$(times_nnn "$MC_BIG" "$NN_BIG")" "1.00"
printf '%-46s %6s KiB %6s KiB %6s KiB\n' "Max RSS, 32 765 entries listed" "$KV_RSS" "$MC_RSS" "$NN_RSS"
printf '%-46s %7s ms\n' "A scrolling Down, 32 765 entries, headless" "$(ms_per_key "$FULL_SCROLLS")"
printf '%-46s %7s ms\n' "End from the first entry, 32 765, headless" "$FULL_END"
printf '%-46s %7s ms\n' "PgDn page after page, 32 765, headless" "$FULL_PGDN"
