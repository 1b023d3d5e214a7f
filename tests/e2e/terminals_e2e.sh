#!/usr/bin/env bash
# Korvanel in the terminals it meets, in a real tmux pane: what the program
# writes (every byte, through pipe-pane) and what tmux shows.
#   UTF-8 locale, xterm-256color: UTF-8 glyphs, bright colours as 90-97.
#   LANG=C, LC_ALL=POSIX: ASCII only, boxes in the DEC line drawing set.
#   TERM=xterm, linux, screen: 8 colours, bright as bold.
#   NO_COLOR: no colour at all; reverse, underline and bold for highlights.
source "$(dirname "$0")/lib.sh"

FIX="$WORK/fixture"
mkdir -p "$FIX/subdir"
printf 'hello\n' > "$FIX/readme.txt"
printf 'x\n' > "$FIX/other.txt"

start_shell
RAW="$WORK/raw"

# run_in ENV...: starts Korvanel with ENV, tags a file (so that each kind
# of highlight is on the screen), keeps what it wrote in $RAW and what tmux
# shows in $WORK/shown and $WORK/shown.e, and quits.
run_in() {
    : > "$RAW"
    tmx pipe-pane -t main "cat >> $RAW"
    keys "cd $FIX && env $* $KORVANEL" Enter
    if ! wait_for 'KORVANEL v1\.6' 10 || ! wait_for 'F1 Help' 5; then
        fail "$*: main screen did not appear"
        return 1
    fi
    keys Down Down t Up
    # The tagged count (the only 1 in that column) shows that the tag is drawn.
    # Then every key taken and drawn, the program asleep, and tmux done
    # with what it wrote.
    wait_for '[│x]  1 +[0-9]+ +[│x]$' 5 || fail "$*: the tag did not show"
    wait_input || fail "$*: the program did not settle"
    poll_until 5 raw_settled
    screen_text > "$WORK/shown"
    screen_escapes > "$WORK/shown.e"
    keys q
    wait_ask 'Please Confirm' 5 || fail "$*: Q did not ask"
    keys y
    wait_gone 'F1 Help' 5 || fail "$*: did not quit"
    wait_alternate 0 || fail "$*: still on the alternate screen"
    tmx pipe-pane -t main
    # The recording is written by a process of its own, a moment after tmux reads it.
    poll_until 5 grep -aq $'\e\\[?1049l' "$RAW" || fail "$*: the recording never showed the alternate screen left"
    keys clear Enter
    wait_gone 'KORVANEL' 5
}

# True once nothing more came through the pipe for 100 ms.
raw_settled() {
    local size
    size=$(stat -c %s "$RAW")
    sleep 0.1
    [ "$(stat -c %s "$RAW")" = "$size" ] && [ "$size" -gt 0 ]
}

# The SGR parameter lists the program sent, one a line.
sgr_params() { grep -aoE $'\e\\[[0-9;]*m' "$RAW" | sed -E 's/^\x1b\[//; s/m$//' | sort -u; }
# Whether any SGR list holds a parameter matching the ERE.
has_param() { sgr_params | tr ';' '\n' | grep -Eqx "$1"; }
non_ascii() { LC_ALL=C grep -aq $'[\x80-\xff]' "$RAW"; }

# ---- A UTF-8 terminal of 256 colours --------------------------------------------
run_in LANG=C.UTF-8 TERM=xterm-256color && {
    grep -q '┌──' "$WORK/shown" && pass "utf-8: box glyphs" || fail "utf-8: no box glyphs"
    non_ascii && pass "utf-8: UTF-8 sent" || fail "utf-8: nothing beyond ASCII sent"
    has_param '9[0-7]' && pass "utf-8: bright colours as 90-97" || fail "utf-8: no 90-97"
}

# ---- No UTF-8: line drawing set and ASCII -----------------------------------------
for locale in LANG=C LC_ALL=POSIX "LANG=C.UTF-8 LC_ALL=C"; do
    run_in $locale TERM=xterm-256color || continue
    ! non_ascii && pass "$locale: ASCII only" || fail "$locale: bytes beyond ASCII sent"
    grep -aq $'\e(0' "$RAW" && grep -aq $'\e(B' "$RAW" && pass "$locale: line drawing set switched in and out" \
        || fail "$locale: no line drawing set"
    # tmux shows line drawing cells as their letters between SO and SI.
    grep -q 'qqqu KORVANEL v1\.6 tqqq' "$WORK/shown" && grep -q $'\x0elqqq' "$WORK/shown.e" &&
        pass "$locale: the frame is drawn in the line drawing set" || fail "$locale: frame: $(sed -n 2p "$WORK/shown")"
    grep -q 'README  .TXT' "$WORK/shown" && pass "$locale: names as ASCII" || fail "$locale: names garbled"
done

# ---- 8 colours -----------------------------------------------------------------------
for term in xterm linux screen; do
    run_in LANG=C.UTF-8 TERM=$term || continue
    ! has_param '9[0-7]|10[0-7]' && pass "TERM=$term: no 90-97" || fail "TERM=$term: bright colours sent as 90-97"
    has_param 1 && pass "TERM=$term: bright as bold" || fail "TERM=$term: no bold"
    grep -q $'\e\\[1m' "$WORK/shown.e" && pass "TERM=$term: tmux shows bold" || fail "TERM=$term: tmux shows no bold"
done

# ---- NO_COLOR ---------------------------------------------------------------------------
run_in LANG=C.UTF-8 TERM=xterm-256color NO_COLOR=1 && {
    ! has_param '3[0-9]|4[0-9]|9[0-7]|10[0-7]' && pass "NO_COLOR: no colour sent" || fail "NO_COLOR: colours sent"
    has_param 7 && has_param 4 && has_param 1 && pass "NO_COLOR: reverse, underline and bold" \
        || fail "NO_COLOR: forms: $(sgr_params | tr '\n' ' ')"
    ! grep -qE $'\e\\[[0-9;]*(3[0-7]|4[0-7])[;m]' "$WORK/shown.e" && pass "NO_COLOR: tmux shows no colour" \
        || fail "NO_COLOR: tmux shows colours"
    # The cursor bar is reverse, the tagged entry underlined.
    grep -q $'\e\\[7m' "$WORK/shown.e" && grep -q $'\e\\[4m' "$WORK/shown.e" &&
        pass "NO_COLOR: tmux shows the reverse cursor bar and the underlined tag" ||
        fail "NO_COLOR: highlights missing: $(head -c 400 "$WORK/shown.e" | cat -v)"
}

finish
