#!/usr/bin/env bash
# child_return.sh: how long the way back from a child program takes. In a
# private tmux server (80 x 25), in a directory of 509 files:
#   1. a bare re-read of the directory: "\" at the root, from the key to the
#      listing showing a directory made just before;
#   2. the return from a child: from the key that answers "Any key to
#      return to Korvanel" to the main screen redrawn in full with the
#      directory that the child made in the listing.
# Both are found by polling capture-pane as fast as it answers; medians of
# ROUNDS (default 15) rounds, in milliseconds.
# Usage: bench/child_return.sh [BUILD_DIR]   (default: a fresh Release build)
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d -t kvchild.XXXXXX)
SOCKET="kvchild-$$"
ROUNDS=${ROUNDS:-15}

cleanup() {
    tmux -L "$SOCKET" kill-server 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
say() { printf '%s\n' "$*" >&2; }

BUILD=$(realpath -m "${1:-$WORK/build}")
if [ ! -x "$BUILD/korvanel" ]; then
    say "building Korvanel (Release) in $BUILD"
    cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD" --target korvanel >/dev/null
fi

LISTING="$WORK/listing"
mkdir -p "$LISTING" "$WORK/home"
for i in $(seq -w 1 509); do printf 'file %s\n' "$i" > "$LISTING/file$i.txt"; done
# First in the listing while there is no directory; it makes the marker.
printf '#!/bin/sh\nmkdir "$(cat marker.name)"\n' > "$LISTING/0run.sh"
chmod +x "$LISTING/0run.sh"

tm() { tmux -L "$SOCKET" -f /dev/null "$@"; }
now_us() { echo $(( $(date +%s%N) / 1000 )); }
row() { tm capture-pane -p -t b | sed -n "${1}p"; }
# Waits until row 3 shows PATTERN (and the status line is there).
until_row3() {
    local deadline=$(( $(now_us) + 10000000 )) screen
    while [ "$(now_us)" -lt "$deadline" ]; do
        screen=$(tm capture-pane -p -t b)
        if printf '%s\n' "$screen" | sed -n 3p | grep -q -- "$1" && printf '%s\n' "$screen" | grep -q 'F1 Help'; then
            return 0
        fi
    done
    say "timed out waiting for $1"
    return 1
}
until_text() {
    local deadline=$(( $(now_us) + 10000000 ))
    while [ "$(now_us)" -lt "$deadline" ]; do
        tm capture-pane -p -t b | grep -q -- "$1" && return 0
    done
    say "timed out waiting for $1"
    return 1
}
median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f", m / 1000 }'; }

tm new-session -d -s b -x 80 -y 25 \
    "cd '$LISTING' && env -i PATH=/usr/bin:/bin HOME='$WORK/home' TERM=xterm-256color SHELL=/bin/sh KORVANEL_DRIVES='D=$LISTING,size=8589934592,free=4294967296' '$BUILD/korvanel'"
tm set-option -g status off >/dev/null
until_text 'F1 Help'
until_row3 '0RUN'

bare=() back=()
for r in $(seq 1 "$ROUNDS"); do
    # A bare re-read.
    mkdir "$LISTING/AB$r"
    t0=$(now_us); tm send-keys -t b '\'; until_row3 "AB$r"; t1=$(now_us)
    bare+=($((t1 - t0)))
    rmdir "$LISTING/AB$r"
    tm send-keys -t b '\'; until_row3 '0RUN'
    # A child that makes a directory; the time runs from the key at its prompt.
    echo "AC$r" > "$LISTING/marker.name"
    tm send-keys -t b Enter; until_text 'Add Parameters'
    tm send-keys -t b Enter; until_text 'Any key to return'
    t0=$(now_us); tm send-keys -t b Space; until_row3 "AC$r"; t1=$(now_us)
    back+=($((t1 - t0)))
    rmdir "$LISTING/AC$r"
    tm send-keys -t b '\'; until_row3 '0RUN'
done

printf 'bare re-read of 509 entries (median of %d): %s ms\n' "$ROUNDS" "$(printf '%s\n' "${bare[@]}" | median)"
printf 'key at the prompt to the main screen redrawn (median of %d): %s ms\n' "$ROUNDS" "$(printf '%s\n' "${back[@]}" | median)"
