#!/usr/bin/env bash
# The viewer in a real terminal: a file full of escape sequences and control
# bytes shows them as glyphs, and not one of them reaches the terminal raw
# (everything the pane receives is recorded and searched); paging and X work.
source "$(dirname "$0")/lib.sh"

FIX="$WORK/fixture"
mkdir -p "$FIX"
{
    printf 'title \033]0;owned\007 here\n'
    printf 'leave \033[?1049l alternate\n'
    printf 'reset \033c done\n'
    printf 'tab\there c1 \233q bell \007 end\r\n'
    for i in $(seq 5 60); do printf 'Line %d\n' "$i"; done
} > "$FIX/escapes.txt"

start_shell
tmx pipe-pane -O -t main "cat >> $WORK/pane.raw"

keys "cd $FIX && $KORVANEL; echo EXIT:\$? > $WORK/exit" Enter
wait_for 'KORVANEL v1\.6' 10 || fail "main screen did not appear"
keys Down
keys C-v
wait_for 'Text File Viewer' 5 && pass "Ctrl-V opens the viewer" || fail "no viewer"
wait_ask 'Line 21' 5 || fail "first page incomplete"
on_screen 'title ←\]0;owned here' && pass "OSC shown as glyphs" || fail "OSC line not shown as glyphs"
on_screen 'leave ←\[\?1049l alternate' && pass "mode switch shown as glyphs" || fail "mode switch line wrong"
on_screen 'reset ←c done' && pass "reset shown as glyphs" || fail "reset line wrong"
on_screen 'tab○here c1 ¢q bell  end' && pass "tab, C1 byte and bell" || fail "control byte line wrong"
[ "$(alternate_on)" = 1 ] && pass "still on the alternate screen" || fail "left the alternate screen"
[ "$(tmx display-message -p -t main '#{pane_title}')" != owned ] && pass "window title untouched" \
    || fail "the file set the window title"
keys PageDown
wait_for 'Line 22' 5 && pass "PgDn pages" || fail "PgDn did not page"

# Nothing of the file went out raw, while the program ran. The recording
# is written by a process of its own, a moment after tmux shows it.
raw_hits() { grep -c -a -F -e $'\033]0;owned' -e $'\033[?1049l' -e $'\033c' -e $'\233q' "$WORK/pane.raw" || true; }
recorded() { grep -q -a -F -- "$1" "$WORK/pane.raw"; }
poll_until 10 recorded '←]0;owned' && pass "the recording holds the glyphs" \
    || fail "the glyphs were not found in what the pane received"
hits=$(raw_hits)
[ "$hits" = 0 ] && pass "no sequence of the file in the terminal output" || fail "$hits raw sequences reached the terminal"

keys x
wait_gone 'Text File Viewer' 5 && pass "x leaves" || fail "x did not leave"
wait_for 'KORVANEL v1\.6' 5 || fail "main screen not back"
keys q
wait_ask 'Please Confirm' 5 || fail "Q did not ask"
keys y
wait_file "$WORK/exit" 10 || fail "did not end"
finish
